#include "ViewHttp.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ViewSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

// A thread waits this long at most before it looks again whether the server closes, so that a
// stop is seen even where shutting a socket does not wake its poll.
constexpr auto SLICE = std::chrono::milliseconds(100);
// Workers for requests with the token, and for all others (the page's files, refusals). A worker
// takes a request only once its head is there, so these are requests being answered at once.
constexpr std::size_t HOLDER_THREADS = 256;
constexpr std::size_t OTHER_THREADS = 32;
// An idle worker ends after this.
constexpr auto IDLE_THREAD = std::chrono::seconds(5);
constexpr std::size_t READ_CHUNK = 16 * 1024;
// What the heads still arriving may hold between them.
constexpr std::size_t HEADS_BYTES = 8 << 20;
constexpr std::size_t WRITE_CHUNK = 256 * 1024;

using PollFd = pollfd;

int pollOne(PollFd* p, int ms) {
    return pollSockets(p, 1, ms);
}

// The request being answered on this thread, for clientKeepsUp().
thread_local socket_t currentSocket = INVALID_SOCKET;

// Waits until `sock` is ready for `events` (POLLIN or POLLOUT) or `until`; false at the time
// limit, on an error or when `closing` is set. A hung-up peer counts as ready: the read or
// write that follows tells.
bool waitFor(socket_t sock, short events, Clock::time_point until,
             const std::atomic<bool>& closing) {
    for (;;) {
        if (closing) {
            return false;
        }
        const auto now = Clock::now();
        if (now >= until) {
            return false;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            std::min<Clock::duration>(until - now, SLICE));
        PollFd p{};
        p.fd = sock;
        p.events = events;
        const int r = pollOne(&p, static_cast<int>(left.count()));
        if (r > 0) {
            return !closing;
        }
        if (r < 0 && errno != EINTR) {
            return false;
        }
    }
}

void ipAndPort(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) == 0) {
        ip = host;
    }
    if (addr.ss_family == AF_INET) {
        port = ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    } else if (addr.ss_family == AF_INET6) {
        port = ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    }
}

// True when `bytes` begin with a request's line and headers whole: after the first line, a line
// that is "\r\n" alone, as the library ends a head.
bool headComplete(const std::string& bytes) {
    const std::size_t eol = bytes.find('\n');
    return eol != std::string::npos && bytes.find("\n\r\n", eol) != std::string::npos;
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
               return lower(x) == lower(y);
           });
}

// Whether a complete head carries the token `access` wants, in its query (read by the
// library's own parser) or its header.
bool carriesToken(const std::string& head, const ViewAccess& access) {
    const std::size_t lineEnd = head.find('\n');
    const std::string_view line(head.data(), lineEnd);
    const std::size_t a = line.find(' ');
    const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    if (b == std::string_view::npos) {
        return false;
    }
    const std::string_view target = line.substr(a + 1, b - a - 1);
    std::optional<std::string> query;
    if (const std::size_t q = target.find('?'); q != std::string_view::npos) {
        httplib::Params params;
        httplib::detail::parse_query_text(std::string(target.substr(q + 1)), params);
        if (const auto it = params.find("token"); it != params.end()) {
            query = it->second;
        }
    }
    std::optional<std::string> header;
    for (std::size_t at = lineEnd + 1; at < head.size() && !header;) {
        const std::size_t end = head.find('\n', at);
        if (end == std::string::npos) {
            break;
        }
        std::string_view h(head.data() + at, end - at);
        at = end + 1;
        const std::size_t colon = h.find(':');
        if (colon == std::string_view::npos ||
            !sameName(h.substr(0, colon), ViewAccess::TOKEN_HEADER)) {
            continue;
        }
        h.remove_prefix(colon + 1);
        while (!h.empty() && (h.front() == ' ' || h.front() == '\t')) {
            h.remove_prefix(1);
        }
        while (!h.empty() && (h.back() == ' ' || h.back() == '\t' || h.back() == '\r')) {
            h.remove_suffix(1);
        }
        header = std::string(h);
    }
    return access.authorised(query, header);
}

// One request's bytes on a worker: first those the gate took already (its head and maybe more),
// then the socket's, every wait bounded and cut short by a stop.
class Connection : public httplib::Stream {
  public:
    Connection(socket_t sock, std::string& pending, Clock::time_point deadline,
               std::chrono::microseconds readTimeout, std::chrono::microseconds writeTimeout,
               const std::atomic<bool>& closing)
        : sock_(sock),
          pending_(pending),
          deadline_(deadline),
          readTimeout_(readTimeout),
          writeTimeout_(writeTimeout),
          closing_(closing) {}

    // The request went past REQUEST_BYTES: what follows is no request to answer.
    bool overran() const { return taken_ >= ViewHttp::REQUEST_BYTES; }
    // Leaves in `pending` only the bytes not read: the start of the next request.
    void keepRest() { pending_.erase(0, used_); }

    bool is_readable() const override {
        return used_ < pending_.size() || waitFor(sock_, POLLIN, readLimit(), closing_);
    }
    bool is_writable() const override {
        return waitFor(sock_, POLLOUT, Clock::now() + writeTimeout_, closing_);
    }

    ssize_t read(char* ptr, size_t size) override {
        if (taken_ >= ViewHttp::REQUEST_BYTES) {
            return -1;
        }
        if (used_ == pending_.size()) {
            if (!waitFor(sock_, POLLIN, readLimit(), closing_)) {
                return -1;
            }
            pending_.resize(READ_CHUNK);
            const auto n = recv(sock_, pending_.data(), static_cast<int>(READ_CHUNK), 0);
            pending_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            used_ = 0;
            if (n <= 0) {
                return n < 0 ? -1 : 0;
            }
        }
        const std::size_t n =
            std::min({size, pending_.size() - used_, ViewHttp::REQUEST_BYTES - taken_});
        std::memcpy(ptr, pending_.data() + used_, n);
        used_ += n;
        taken_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) {
            return -1;
        }
        const auto n = sendSome(sock_, ptr, std::min(size, WRITE_CHUNK));
        return n < 0 ? -1 : static_cast<ssize_t>(n);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            ipAndPort(addr, len, ip, port);
        }
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            ipAndPort(addr, len, ip, port);
        }
    }
    socket_t socket() const override { return sock_; }

  private:
    Clock::time_point readLimit() const { return std::min(deadline_, Clock::now() + readTimeout_); }

    socket_t sock_;
    std::string& pending_;
    Clock::time_point deadline_;
    std::chrono::microseconds readTimeout_;
    std::chrono::microseconds writeTimeout_;
    const std::atomic<bool>& closing_;
    std::size_t used_ = 0;
    std::size_t taken_ = 0;
};

// A thread for every task up to a maximum; threads that found no task for IDLE_THREAD end.
class GrowingPool {
  public:
    explicit GrowingPool(std::size_t most) : most_(most) {}
    ~GrowingPool() { shutdown(); }

    void enqueue(std::function<void()> fn) {
        std::unique_lock<std::mutex> lock(lock_);
        jobs_.push_back(std::move(fn));
        reap();
        if (jobs_.size() > idle_ && threads_.size() < most_) {
            try {
                threads_.emplace_back();
                auto self = std::prev(threads_.end());
                self->thread = std::thread([this, self] { work(self); });
            } catch (const std::system_error&) {
                threads_.pop_back();  // no thread to be had: a running one takes the task later
            }
        }
        lock.unlock();
        ready_.notify_one();
    }

    void shutdown() {
        std::list<Worker> all;
        {
            const std::lock_guard<std::mutex> lock(lock_);
            stopping_ = true;
        }
        ready_.notify_all();
        std::unique_lock<std::mutex> lock(lock_);
        while (!threads_.empty()) {
            all.splice(all.end(), threads_);
            lock.unlock();
            for (Worker& w : all) {
                if (w.thread.joinable()) {
                    w.thread.join();
                }
            }
            all.clear();
            lock.lock();
        }
    }

  private:
    struct Worker {
        std::thread thread;
        bool finished = false;
    };

    void work(std::list<Worker>::iterator self) {
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            ++idle_;
            ready_.wait_for(lock, IDLE_THREAD, [this] { return !jobs_.empty() || stopping_; });
            --idle_;
            if (jobs_.empty()) {
                // Idle for long enough, or stopping: joined by the next enqueue or by shutdown.
                self->finished = true;
                return;
            }
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
    }

    // Joins the threads that have ended; under lock_.
    void reap() {
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (it->finished) {
                it->thread.join();
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
    }

    const std::size_t most_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::list<std::function<void()>> jobs_;
    std::list<Worker> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// The library's accept loop hands each connection on at once: the gate, not a thread, waits
// for its requests.
class HandOn : public httplib::TaskQueue {
  public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

void shutAndClose(socket_t sock) {
    shutSocket(sock);
    closeSocket(sock);
}

// A datagram socket on the loopback address connected to itself: a byte sent to it wakes the
// gate's poll, on every system that has sockets. INVALID_SOCKET when none can be had.
socket_t selfSocket() {
    socket_t s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) {
        return s;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        connect(s, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        closeSocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

}  // namespace

struct ViewHttp::Waiting {
    socket_t sock = INVALID_SOCKET;
    std::string pending;          // bytes taken, not yet answered: the next request's start
    std::size_t served = 0;       // requests answered on it
    Clock::time_point started{};  // the first byte of the request being read
    Clock::time_point until{};    // closed then unless more comes
};

namespace {

// What becomes of a waiting connection after a look.
constexpr char KEEP = 0;
constexpr char DROP = 1;
constexpr char HAND = 2;

// A look at one waiting connection: its new bytes taken where `polled` found it ready, its time
// checked on a `sweep`.
char lookAt(ViewHttp::Waiting& w, PollFd& p, bool polled, bool sweep, Clock::time_point now,
            Clock::duration readTimeout, std::vector<char>& buffer) {
    if (polled && p.revents != 0) {
        p.revents = 0;
        const auto got = recv(w.sock, buffer.data(), static_cast<int>(buffer.size()), 0);
        if (got <= 0 ||
            w.pending.size() + static_cast<std::size_t>(got) > ViewHttp::REQUEST_BYTES) {
            return DROP;
        }
        if (w.pending.empty()) {
            w.started = now;
        }
        w.pending.append(buffer.data(), static_cast<std::size_t>(got));
        w.until = std::min(w.started + ViewHttp::REQUEST_TIME, now + readTimeout);
        return headComplete(w.pending) ? HAND : KEEP;
    }
    return sweep && now >= w.until ? DROP : KEEP;
}

// Heads being read hold at most HEADS_BYTES between them: past that the largest go, which a
// request's usual head of a few hundred bytes never is.
void dropLargest(const std::vector<std::unique_ptr<ViewHttp::Waiting>>& waiting,
                 std::vector<char>& fate) {
    std::size_t held = 0;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        held += fate[i] == KEEP ? waiting[i]->pending.capacity() : 0;
    }
    while (held > HEADS_BYTES) {
        std::size_t largest = 0;
        std::size_t size = 0;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (fate[i] == KEEP && waiting[i]->pending.capacity() > size) {
                largest = i;
                size = waiting[i]->pending.capacity();
            }
        }
        fate[largest] = DROP;
        held -= size;
    }
}

}  // namespace

struct ViewHttp::Gate {
    std::optional<ViewAccess> access;
    GrowingPool holders{HOLDER_THREADS};
    GrowingPool others{OTHER_THREADS};

    std::mutex lock;
    std::vector<std::unique_ptr<Waiting>> incoming;
    bool stopping = false;
    socket_t waker = INVALID_SOCKET;
    std::atomic<bool> woken{false};
    std::once_flag started;
    std::thread thread;

    void wake() {
        if (waker != INVALID_SOCKET && !woken.exchange(true)) {
            const char byte = 0;
            send(waker, &byte, 1, 0);
        }
    }
};

ViewHttp::ViewHttp() : gate_(std::make_unique<Gate>()) {
    new_task_queue = [] { return new HandOn; };
}

ViewHttp::~ViewHttp() {
    closeConnections();
    gate_->holders.shutdown();
    gate_->others.shutdown();
    {
        const std::lock_guard<std::mutex> lock(gate_->lock);
        gate_->stopping = true;
    }
    gate_->wake();
    if (gate_->thread.joinable()) {
        gate_->thread.join();
    }
    for (const auto& w : gate_->incoming) {
        shutAndClose(w->sock);
    }
    if (gate_->waker != INVALID_SOCKET) {
        closeSocket(gate_->waker);
    }
}

void ViewHttp::widenBacklog() {
    if (svr_sock_ != INVALID_SOCKET) {
        ::listen(svr_sock_, LISTEN_BACKLOG);
    }
}

void ViewHttp::preferTokenHolders(ViewAccess access) {
    gate_->access = std::move(access);
}

void ViewHttp::closeConnections() {
    {
        const std::lock_guard<std::mutex> lock(lock_);
        closing_ = true;
        for (const socket_t sock : open_) {
            shutSocket(sock);
        }
    }
    gate_->wake();
}

bool ViewHttp::clientKeepsUp(int ms) {
    if (currentSocket == INVALID_SOCKET) {
        return true;
    }
    PollFd p{};
    p.fd = currentSocket;
    p.events = POLLOUT;
    return pollOne(&p, ms) > 0;
}

std::string ViewHttp::outgoingAddress(bool ipv6) {
    sockaddr_storage to{};
    socklen_t toLen = 0;
    // 192.0.2.1 and 2001:db8::1 are for documentation (RFC 5737, RFC 3849): routed as any
    // other host, owned by none.
    if (ipv6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(to);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(9);
        const unsigned char host[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        std::memcpy(&a.sin6_addr, host, sizeof host);
        toLen = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(to);
        a.sin_family = AF_INET;
        a.sin_port = htons(9);
        a.sin_addr.s_addr = htonl(0xC0000201u);
        toLen = sizeof a;
    }
    const socket_t s = ::socket(to.ss_family, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) {
        return {};
    }
    std::string ip;
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    if (connect(s, reinterpret_cast<const sockaddr*>(&to), toLen) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&from), &fromLen) == 0) {
        int port = 0;
        ipAndPort(from, fromLen, ip, port);
    }
    closeSocket(s);
    return ip;
}

bool ViewHttp::track(socket_t sock) {
    const std::lock_guard<std::mutex> lock(lock_);
    if (closing_) {
        return false;
    }
    open_.insert(sock);
    return true;
}

void ViewHttp::untrack(socket_t sock) {
    const std::lock_guard<std::mutex> lock(lock_);
    open_.erase(sock);
}

// On the accept loop's thread: the connection goes to the gate, which is started with the first.
bool ViewHttp::process_and_close_socket(socket_t sock) {
    if (!track(sock)) {
        shutAndClose(sock);
        return false;
    }
    // Without Nagle's wait: an answer's last segment goes out at once, not after the client's
    // delayed acknowledgement of the one before (40 ms on Linux).
    noDelay(sock);
    Gate& g = *gate_;
    try {
        std::call_once(g.started, [this, &g] {
            g.waker = selfSocket();
            g.thread = std::thread([this] { gate(); });
        });
    } catch (const std::system_error&) {
        untrack(sock);
        shutAndClose(sock);
        return false;
    }
    auto w = std::make_unique<Waiting>();
    w->sock = sock;
    w->until = Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    handBack(std::move(w));
    return true;
}

void ViewHttp::handBack(std::unique_ptr<Waiting> w) {
    {
        const std::lock_guard<std::mutex> lock(gate_->lock);
        if (!closing_ && !gate_->stopping) {
            gate_->incoming.push_back(std::move(w));
        }
    }
    if (w) {
        finish(*w);
        return;
    }
    gate_->wake();
}

void ViewHttp::finish(Waiting& w) {
    untrack(w.sock);
    shutAndClose(w.sock);
}

// One thread for every connection between requests: it polls them all, takes their bytes
// until a head is whole and hands the connection to a worker, and closes those whose time is
// up (idle, or a request too slow or too long).
void ViewHttp::gate() {
    std::vector<std::unique_ptr<Waiting>> waiting;
    std::vector<PollFd> fds(1);
    fds[0].fd = gate_->waker;
    fds[0].events = POLLIN;
    std::vector<char> buffer(READ_CHUNK);
    const auto readTimeout = std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(read_timeout_sec_) + std::chrono::microseconds(read_timeout_usec_));
    auto swept = Clock::now();
    std::vector<char> fate;  // of each waiting connection after a look
    while (takeIncoming(waiting, fds)) {
        const bool polled = pollWaiting(fds);
        const auto now = Clock::now();
        const bool sweep = now - swept >= SLICE || closing_;
        if (sweep) {
            swept = now;
        }
        fate.assign(waiting.size(), KEEP);
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            fate[i] =
                closing_ ? DROP
                         : lookAt(*waiting[i], fds[i + 1], polled, sweep, now, readTimeout, buffer);
        }
        dropLargest(waiting, fate);
        handOn(waiting, fds, fate);
    }
    for (const auto& w : waiting) {
        finish(*w);
    }
}

// The connections handed back since the last look join `waiting`; false when the gate stops.
bool ViewHttp::takeIncoming(std::vector<std::unique_ptr<Waiting>>& waiting,
                            std::vector<pollfd>& fds) {
    Gate& g = *gate_;
    const std::lock_guard<std::mutex> lock(g.lock);
    if (g.stopping) {
        return false;
    }
    for (auto& w : g.incoming) {
        PollFd p{};
        p.fd = w->sock;
        p.events = POLLIN;
        fds.push_back(p);
        waiting.push_back(std::move(w));
    }
    g.incoming.clear();
    return true;
}

// Polls the waker (fds[0]) and the waiting connections; true when any of them is ready.
bool ViewHttp::pollWaiting(std::vector<pollfd>& fds) {
    Gate& g = *gate_;
    // Without the waker, whatever is handed on waits for the next look.
    const std::size_t from = g.waker != INVALID_SOCKET ? 0 : 1;
    const int n = fds.size() > from ? pollSockets(fds.data() + from, fds.size() - from,
                                                  from == 0 ? static_cast<int>(SLICE.count()) : 5)
                                    : 0;
    if (fds.size() == from) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (from == 0 && n > 0 && (fds[0].revents & POLLIN)) {
        g.woken = false;
        char byte = 0;
        recv(g.waker, &byte, 1, 0);
    }
    return n > 0;
}

// The connections whose heads are whole go to workers, those dropped are closed, the others
// stay in `waiting` and `fds`.
void ViewHttp::handOn(std::vector<std::unique_ptr<Waiting>>& waiting, std::vector<pollfd>& fds,
                      const std::vector<char>& fate) {
    Gate& g = *gate_;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        if (fate[i] == DROP) {
            finish(*waiting[i]);
        } else if (fate[i] == HAND) {
            Waiting* w = waiting[i].release();
            const bool holder = g.access && carriesToken(w->pending, *g.access);
            (holder ? g.holders : g.others).enqueue([this, w] {
                serve(std::unique_ptr<Waiting>(w));
            });
        } else {
            waiting[kept] = std::move(waiting[i]);
            fds[kept + 1] = fds[i + 1];
            ++kept;
        }
    }
    waiting.resize(kept);
    fds.resize(kept + 1);
}

void ViewHttp::serve(std::unique_ptr<Waiting> w) {
    using std::chrono::microseconds;
    using std::chrono::seconds;
    currentSocket = w->sock;
    for (;;) {
        if (closing_) {
            break;
        }
        Connection strm(w->sock, w->pending, w->started + REQUEST_TIME,
                        seconds(read_timeout_sec_) + microseconds(read_timeout_usec_),
                        seconds(write_timeout_sec_) + microseconds(write_timeout_usec_), closing_);
        const bool last = w->served + 1 >= keep_alive_max_count_;
        // The library answers a request line past its limit with 414 without reading the headers
        // that may ask to close, and would keep the connection: it ends with the answer.
        const bool tooLong = w->pending.find('\n') + 1 > CPPHTTPLIB_REQUEST_URI_MAX_LENGTH;
        bool closed = false;
        const bool ok = process_request(strm, last || tooLong, closed, nullptr);
        ++w->served;
        if (!ok || closed || last || tooLong || strm.overran()) {
            break;
        }
        strm.keepRest();
        w->started = Clock::now();
        if (headComplete(w->pending)) {
            continue;  // the next one came with it
        }
        currentSocket = INVALID_SOCKET;
        if (w->pending.empty()) {
            std::string().swap(w->pending);  // thousands may wait: none holds a buffer
            w->until = w->started + seconds(keep_alive_timeout_sec_);
        } else {
            w->until = w->started + seconds(read_timeout_sec_);
        }
        handBack(std::move(w));
        return;
    }
    currentSocket = INVALID_SOCKET;
    finish(*w);
}
