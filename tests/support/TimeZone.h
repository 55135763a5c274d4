// Sets the process's time zone for the lifetime of a scope, as a user's TZ would.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

// Changes TZ on construction and puts back the earlier value, or its absence, on destruction, so
// overlapping scopes must end in reverse order.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* tz) {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        // The text is copied because setting TZ can invalidate the pointer that getenv returned.
        if (hadOld_) {
            old_ = old;
        }
        set(tz);
    }
    ~ScopedTimeZone() { hadOld_ ? set(old_.c_str()) : unset(); }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  private:
    static void set(const char* tz) {
#ifdef _WIN32
        _putenv_s("TZ", tz);
        _tzset();
#else
        setenv("TZ", tz, 1);
        tzset();
#endif
    }
    static void unset() {
#ifdef _WIN32
        // On Windows an empty value removes the variable.
        _putenv_s("TZ", "");
        _tzset();
#else
        unsetenv("TZ");
        tzset();
#endif
    }

    bool hadOld_ = false;
    std::string old_;
};
