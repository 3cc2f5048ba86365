// --help, the manual page and the README describe the same options, keys
// and files: those of the program's one description of them.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "command_line.h"
#include "support/headless_run.h"

namespace {

// The first cells of the table rows under the README's "## heading", in
// order, backquotes taken off.
std::vector<std::string> TableNames(const std::string& readme, const std::string& heading) {
  std::vector<std::string> names;
  std::istringstream lines(readme);
  bool inSection = false;
  int row = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("## ", 0) == 0) {
      inSection = line == "## " + heading;
      row = 0;
      continue;
    }
    if (!inSection || line.empty() || line[0] != '|') continue;
    if (++row <= 2) continue;  // the header and its rule
    const std::size_t end = line.find('|', 1);
    std::string cell = line.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    std::string name;
    for (char c : cell)
      if (c != '`') name += c;
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    names.push_back(name);
  }
  return names;
}

std::string OptionName(const OptionDoc& option) {
  return std::string(option.name) + (option.argument != nullptr ? std::string(" ") + option.argument : "");
}

// The manual page as man shows its words: troff's escapes undone.
std::string ManualWords(const std::string& page) {
  std::string words;
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page.compare(i, 2, "\\-") == 0) words += '-', ++i;
    else if (page.compare(i, 2, "\\e") == 0) words += '\\', ++i;
    else if (page.compare(i, 2, "\\&") == 0) ++i;
    else if (page.compare(i, 3, "\\fI") == 0 || page.compare(i, 3, "\\fR") == 0 || page.compare(i, 3, "\\fB") == 0) i += 2;
    else words += page[i];
  }
  return words;
}

TEST(Documentation, TheReadmeTablesListExactlyTheProgramsOptionsKeysAndFiles) {
  const std::string readme = ReadFileBytes(std::string(STAKBLOK_SOURCE_DIR) + "/README.md");
  ASSERT_FALSE(readme.empty());
  std::vector<std::string> options, keys, files;
  for (const OptionDoc& option : ProgramOptions()) options.push_back(OptionName(option));
  for (const KeyDoc& key : ProgramKeys()) keys.push_back(key.key);
  for (const FileDoc& file : ProgramFiles()) files.push_back(file.name);
  EXPECT_EQ(TableNames(readme, "Options"), options);
  EXPECT_EQ(TableNames(readme, "Keys"), keys);
  EXPECT_EQ(TableNames(readme, "Files"), files);
}

TEST(Documentation, HelpAndTheBuiltManualPageNameEveryOptionKeyAndFile) {
  const std::string built = ReadFileBytes(BuildDir() + "/stakblok.6");
  EXPECT_EQ(built, ManualPage()) << "the build writes the manual page from the program's description";
  const std::string manual = ManualWords(built), help = UsageText();
  std::vector<std::string> names;
  for (const OptionDoc& option : ProgramOptions()) names.push_back(OptionName(option));
  for (const KeyDoc& key : ProgramKeys()) names.push_back(key.key);
  for (const FileDoc& file : ProgramFiles()) names.push_back(file.name);
  for (const std::string& name : names) {
    EXPECT_NE(help.find(name), std::string::npos) << name << " is missing from --help";
    // Each heads a paragraph of its section, in bold.
    EXPECT_NE(manual.find("\n.B " + name + "\n"), std::string::npos) << name << " is missing from the manual page";
  }
}

}  // namespace
