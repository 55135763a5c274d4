/*
 * Builds a small CLI11 program and compares cli::synopsis with the exact usage line expected for a
 * subcommand, for one without options and for the root itself.
 */
#include "CliHelp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The synopsis is made of the options as defined, in their order, whatever kind each is.
TEST(Synopsis, FollowsTheDefinitions) {
    // CLI::App takes the description first, so the program's name in the synopsis is "tool".
    CLI::App root("root", "tool");
    cli::setHelp(root, "tool 1");
    std::string text;
    unsigned number = 0;
    bool flag = false;
    CLI::App* sub = root.add_subcommand("run", "runs");
    sub->add_option("PORT", text, "required positional")->required()->option_text("");
    sub->add_option("FILE", text, "optional positional")->option_text("");
    sub->add_option("-o,--output", text, "short and long")->required()->option_text("OUT");
    sub->add_option("--count", number, "long only")->option_text("N");
    sub->add_flag("-q,--quiet", flag, "a flag with a short name");
    sub->add_flag("--force", flag, "a flag");
    // An empty group hides an option from CLI11's help, and the synopsis leaves it out as well.
    sub->add_option("--secret", text, "hidden")->group("");
    EXPECT_EQ(cli::synopsis(*sub), "tool run PORT [FILE] -o OUT [--count N] [-q] [--force]");
    // Binding to a vector makes the positional repeatable, which the synopsis shows as "...".
    std::vector<std::string> many;
    CLI::App* all = root.add_subcommand("all", "many files");
    all->add_option("FILE", many, "any number")->option_text("");
    all->add_flag("--json", flag, "a flag after them");
    EXPECT_EQ(cli::synopsis(*all), "tool all [FILE...] [--json]");
    EXPECT_EQ(cli::synopsis(root), "tool");
    CLI::App* bare = root.add_subcommand("bare", "no options");
    EXPECT_EQ(cli::synopsis(*bare), "tool bare");
}

}  // namespace
