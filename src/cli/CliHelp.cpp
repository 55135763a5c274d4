/*
 * Formats CLI11 help to the project's width and derives usage text from an app's own options. The
 * formatter wraps descriptions beside a fixed name column and can print a given usage text in
 * place of CLI11's. setUsage makes that text with usageLines from a synopsis string, such as the
 * one synopsis builds. Descriptions and usage lines are all broken by wrap.
 */
#include "CliHelp.h"

#include <algorithm>
#include <sstream>
#include <utility>

namespace cli {

namespace {

// Descriptions start at this column, which leaves them 80 - 26 = 54 columns.
constexpr std::size_t NAME_COLUMN = 26;

// Overrides only the parts of CLI11's formatter that differ. An empty usage_ keeps CLI11's own
// usage line.
class HelpFormatter : public CLI::Formatter {
  public:
    explicit HelpFormatter(std::string usage = std::string()) : usage_(std::move(usage)) {
        column_width(NAME_COLUMN);
    }

    std::string make_usage(const CLI::App* app, std::string name) const override {
        return usage_.empty() ? CLI::Formatter::make_usage(app, std::move(name)) : usage_ + "\n";
    }
    // Without an option text nothing is added, where CLI11's own version would show the type and
    // default.
    std::string make_option_opts(const CLI::Option* option) const override {
        const std::string& value = option->get_option_text();
        return value.empty() ? std::string() : " " + value;
    }
    std::string make_option_desc(const CLI::Option* option) const override {
        return wrap(option->get_description(), HELP_WIDTH - NAME_COLUMN);
    }
    std::string make_subcommand(const CLI::App* sub) const override {
        std::stringstream out;
        // format_help indents what follows each newline to the name column but does not break
        // lines itself, so the text is wrapped beforehand.
        CLI::detail::format_help(out, sub->get_display_name(),
                                 wrap(sub->get_description(), HELP_WIDTH - NAME_COLUMN),
                                 NAME_COLUMN);
        return out.str();
    }
    std::string make_description(const CLI::App* app) const override {
        const std::string& text = app->get_description();
        return text.empty() ? std::string() : wrap(text, HELP_WIDTH) + "\n";
    }

  private:
    std::string usage_;
};

}  // namespace

// Fills each line with as many words as fit. At width 7, "one two three" gives "one two" (3 + 1 +
// 3 = 7), then "three" on a new line, since 7 + 1 + 5 = 13 is too long.
std::string wrap(const std::string& text, std::size_t width) {
    std::string out;
    std::size_t lineStart = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // After the last space find returns npos, which min turns into the end of the text; i then
        // passes the end and the loop stops.
        const std::size_t wordEnd = std::min(text.find(' ', i), text.size());
        const std::size_t lineLength = out.size() - lineStart;
        const std::size_t word = wordEnd - i;
        // The first word of a line is taken whatever its length. Without the lineLength test, an
        // overlong word at the start would leave an empty line before it.
        if (lineLength > 0 && lineLength + 1 + word > width) {
            out += '\n';
            lineStart = out.size();
        } else if (lineLength > 0) {
            out += ' ';
        }
        out.append(text, i, word);
        i = wordEnd + 1;
    }
    return out;
}

std::shared_ptr<CLI::Formatter> helpFormatter() {
    return std::make_shared<HelpFormatter>();
}

void setHelp(CLI::App& app, const std::string& version) {
    // This replaces whatever formatter the app had, including one from setUsage, which is why
    // setUsage comes second.
    app.formatter(helpFormatter());
    app.set_help_flag("-h,--help", "print this help and exit");
    app.set_version_flag("--version", version, "print the version and exit");
}

void setUsage(CLI::App& app, const std::string& synopsis) {
    app.formatter(std::make_shared<HelpFormatter>(usageLines(synopsis)));
}

std::string synopsis(const CLI::App& app) {
    std::string text = app.get_name();
    // Goes up to the root, putting each parent's name in front: app "b" inside app "a" gives "a
    // b".
    for (const CLI::App* parent = app.get_parent(); parent != nullptr;
         parent = parent->get_parent()) {
        text = parent->get_name() + " " + text;
    }
    for (const CLI::Option* option : app.get_options()) {
        // An empty group is CLI11's mark for a hidden option.
        if (option == app.get_help_ptr() || option == app.get_help_all_ptr() ||
            option == app.get_version_ptr() || option->get_group().empty()) {
            continue;
        }
        // An option that is not positional has at least one short or long name, so without a short
        // name the list of long ones has a first entry.
        std::string word = option->get_positional()        ? option->get_name(true)
                           : !option->get_snames().empty() ? "-" + option->get_snames().front()
                                                           : "--" + option->get_lnames().front();
        const std::string& value = option->get_option_text();
        // A positional's name already stands for its value. An option --port with the text N
        // becomes "[--port N]", and a flag without text just "[--follow]".
        if (!option->get_positional() && !value.empty()) {
            word += " " + value;
        }
        // A positional that takes any number of values, as CLI11's own usage line writes it.
        if (option->get_positional() &&
            option->get_expected_max() >= CLI::detail::expected_max_vector_size) {
            word += "...";
        }
        text += " " + (option->get_required() ? word : "[" + word + "]");
    }
    return text;
}

std::string usageLines(const std::string& synopsis) {
    // Continuation lines start under the first argument, after "usage: PROGRAM ".
    const std::size_t program = std::min(synopsis.find(' '), synopsis.size());
    const std::string head = "usage: " + synopsis.substr(0, program);
    // Without a space there are no arguments, and the head is the whole line.
    if (program == synopsis.size()) {
        return head;
    }
    // An option in brackets stays on one line: its spaces are not breaks.
    constexpr char KEEP = '\x01';
    // In "[-c N] FILE" the space inside the brackets is swapped for KEEP, so wrap sees two words,
    // "[-c N]" and "FILE". One byte replaces one byte, so wrap still counts the right lengths; the
    // loop below puts the spaces back.
    std::string words = synopsis.substr(program + 1);
    int depth = 0;
    for (char& c : words) {
        depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        c = c == ' ' && depth > 0 ? KEEP : c;
    }
    // The extra column is the space after the head: "usage: blocktool" has 16 characters, so lines
    // continue at an indent of 17 and have 80 - 17 = 63 columns.
    const std::string indent(head.size() + 1, ' ');
    std::string lines;
    for (const char c : wrap(words, HELP_WIDTH - indent.size())) {
        lines += c == KEEP ? std::string(" ") : c == '\n' ? "\n" + indent : std::string(1, c);
    }
    return head + " " + lines;
}

}  // namespace cli
