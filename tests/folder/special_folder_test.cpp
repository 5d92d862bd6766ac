/*
 * Tests GetSpecialFolder with the desktop code under a temporary HOME. The result is either
 * HOME/Desktop or the path on the last valid XDG_DESKTOP_DIR line of user-dirs.dirs, read from an
 * absolute XDG_CONFIG_HOME or else from HOME/.config. It ends with '/', is given in GBK, and is
 * given only when the folder exists and GBK can write its path. Each test gets a fresh home, and
 * the fixture's SavedVariable members put HOME and XDG_CONFIG_HOME back after it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/special_folder.h"

namespace fs = std::filesystem;

namespace {

// Keeps one environment variable as it was and puts it back afterwards.
class SavedVariable {
 public:
  // An unset variable is remembered as nullopt and an empty one as "", so the destructor can tell
  // the two apart.
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) value_ = value;
  }
  // Restores by overwriting (third argument 1), or removes the variable when it was unset at
  // construction.
  ~SavedVariable() {
    if (value_) {
      setenv(name_, value_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Kept as a pointer, not copied: the name must outlive the object. The fixture passes string
  // literals.
  const char* name_;
  std::optional<std::string> value_;
};

// A home folder of its own in a temporary folder, with no XDG_CONFIG_HOME.
class DesktopFolder : public testing::Test {
 protected:
  // SetUp runs after the fixture's members are built, so the SavedVariable members have already
  // recorded the values that this changes.
  void SetUp() override {
    // mkdtemp fills in the X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/melquin-folder-XXXXXX";
    // On failure, ASSERT returns from SetUp, and gtest then does not run the test body.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = root_ + "/home";
    // Makes .config so that WriteUserDirs can write into it. No Desktop folder is made; each test
    // makes its own.
    fs::create_directories(home_ + "/.config");
    setenv("HOME", home_.c_str(), 1);
    // Without XDG_CONFIG_HOME the lookup reads HOME/.config, where WriteUserDirs puts the file.
    unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override { fs::remove_all(root_); }

  static void WriteFile(const std::string& path, const std::string& content) {
    // An ofstream truncates by default, so each call replaces the earlier content, which the table
    // of cases relies on.
    std::ofstream(path, std::ios::binary) << content;
  }
  void WriteUserDirs(const std::string& content) const { WriteFile(home_ + "/.config/user-dirs.dirs", content); }

  SavedVariable savedHome_{"HOME"};
  SavedVariable savedConfig_{"XDG_CONFIG_HOME"};
  std::string root_;
  std::string home_;
};

TEST_F(DesktopFolder, IsDesktopInTheHomeFolderWithoutUserDirs) {
  // The folder must exist: before it is made, the lookup gives nullopt.
  EXPECT_EQ(GetSpecialFolder(3), std::nullopt) << "no Desktop folder yet";
  fs::create_directory(home_ + "/Desktop");
  EXPECT_EQ(GetSpecialFolder(3), home_ + "/Desktop/");
  // kDesktopFolder and the literal 3 give the same folder.
  EXPECT_EQ(GetSpecialFolder(kDesktopFolder), home_ + "/Desktop/");
}

TEST_F(DesktopFolder, OtherCodesGiveNoFolder) {
  fs::create_directory(home_ + "/Desktop");
  // Even with the desktop present, only code 3 names a folder here.
  for (int code : {0, 2, 4, 5, 16, -1}) EXPECT_EQ(GetSpecialFolder(code), std::nullopt) << code;
}

TEST_F(DesktopFolder, NoHomeGivesNoFolder) {
  fs::create_directory(home_ + "/Desktop");
  // An empty HOME counts the same as no HOME.
  setenv("HOME", "", 1);
  EXPECT_EQ(GetSpecialFolder(3), std::nullopt) << "empty HOME";
  unsetenv("HOME");
  EXPECT_EQ(GetSpecialFolder(3), std::nullopt) << "no HOME";
}

TEST_F(DesktopFolder, ReadsTheDesktopLineOfUserDirs) {
  // The folders that the cases name are made first, since a named folder that is missing gives
  // nullopt.
  const std::string elsewhere = root_ + "/elsewhere";
  fs::create_directories(home_ + "/Desktop");
  fs::create_directories(home_ + "/My Desk");
  fs::create_directories(home_ + "/Work/Desk");
  fs::create_directories(elsewhere);
  fs::create_directories(home_ + "/\xE6\xA1\x8C\xE9\x9D\xA2");  // 桌面

  // A line that is commented out, relative, uses another variable or braces, has an unclosed quote
  // or a longer key is ignored, and leaves the default HOME/Desktop.
  struct Case {
    const char* what;
    std::string file;
    std::string folder;
  } cases[] = {
      {"as xdg-user-dirs-update writes it",
       "# This file is written by xdg-user-dirs-update\n"
       "# If you want to change or add directories, just edit the line you're\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
       "XDG_DESKTOP_DIR=\"$HOME/Work/Desk\"\n"
       "XDG_MUSIC_DIR=\"$HOME/Music\"\n",
       home_ + "/Work/Desk/"},
      {"a Chinese name", "XDG_DESKTOP_DIR=\"$HOME/\xE6\xA1\x8C\xE9\x9D\xA2\"\n", home_ + "/\xD7\xC0\xC3\xE6/"},
      {"an absolute path", "XDG_DESKTOP_DIR=\"" + elsewhere + "\"\n", elsewhere + "/"},
      {"trailing slashes", "XDG_DESKTOP_DIR=\"$HOME/Work/Desk//\"\n", home_ + "/Work/Desk/"},
      {"the home folder itself", "XDG_DESKTOP_DIR=\"$HOME\"\n", home_ + "/"},
      {"blanks, CR LF and a blank in the name", "  XDG_DESKTOP_DIR = \"$HOME/My Desk\"\r\n", home_ + "/My Desk/"},
      {"an escaped character", "XDG_DESKTOP_DIR=\"$HOME/My\\ Desk\"\n", home_ + "/My Desk/"},
      {"unquoted, with a comment", "XDG_DESKTOP_DIR=$HOME/Work/Desk # mine\n", home_ + "/Work/Desk/"},
      {"the last valid line wins",
       "XDG_DESKTOP_DIR=\"$HOME/Work/Desk\"\nXDG_DESKTOP_DIR=\"" + elsewhere + "\"\nXDG_DESKTOP_DIR=\"relative\"\n",
       elsewhere + "/"},
      {"a commented-out line", "#XDG_DESKTOP_DIR=\"" + elsewhere + "\"\n", home_ + "/Desktop/"},
      {"a relative path", "XDG_DESKTOP_DIR=\"Work/Desk\"\n", home_ + "/Desktop/"},
      {"another variable", "XDG_DESKTOP_DIR=\"$HOMEDIR/Work/Desk\"\n", home_ + "/Desktop/"},
      {"braces", "XDG_DESKTOP_DIR=\"${HOME}/Work/Desk\"\n", home_ + "/Desktop/"},
      {"an unclosed quote", "XDG_DESKTOP_DIR=\"$HOME/Work/Desk\n", home_ + "/Desktop/"},
      {"a longer key", "XDG_DESKTOP_DIRS=\"" + elsewhere + "\"\n", home_ + "/Desktop/"},
      {"an empty file", "", home_ + "/Desktop/"},
  };
  // All cases share the folders made above; each one writes the whole file anew.
  for (const Case& c : cases) {
    WriteUserDirs(c.file);
    EXPECT_EQ(GetSpecialFolder(3), c.folder) << c.what;
  }
}

TEST_F(DesktopFolder, ANamedFolderThatIsMissingOrNoFolderGivesNone) {
  fs::create_directory(home_ + "/Desktop");
  WriteUserDirs("XDG_DESKTOP_DIR=\"$HOME/Gone\"\n");
  EXPECT_EQ(GetSpecialFolder(3), std::nullopt) << "named folder missing; $HOME/Desktop does not stand in";
  // A plain file at the named path counts as no folder.
  WriteFile(home_ + "/Gone", "a file");
  EXPECT_EQ(GetSpecialFolder(3), std::nullopt) << "named path is a file";
}

// Each file names a different existing folder, so each result shows which file was read.
TEST_F(DesktopFolder, FollowsXdgConfigHome) {
  const std::string config = root_ + "/config";
  fs::create_directories(config);
  fs::create_directories(home_ + "/Desktop");
  fs::create_directories(home_ + "/FromHome");
  fs::create_directories(home_ + "/FromConfig");
  WriteUserDirs("XDG_DESKTOP_DIR=\"$HOME/FromHome\"\n");
  WriteFile(config + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/FromConfig\"\n");

  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_EQ(GetSpecialFolder(3), home_ + "/FromConfig/");
  // An absolute XDG_CONFIG_HOME is used even when its file is missing: the home .config file is
  // not read then, and the default Desktop is given.
  setenv("XDG_CONFIG_HOME", (root_ + "/no-such").c_str(), 1);
  EXPECT_EQ(GetSpecialFolder(3), home_ + "/Desktop/") << "a config folder without the file";
  // An empty or relative value falls back to HOME/.config.
  setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(GetSpecialFolder(3), home_ + "/FromHome/") << "empty: the default";
  setenv("XDG_CONFIG_HOME", "config", 1);
  EXPECT_EQ(GetSpecialFolder(3), home_ + "/FromHome/") << "relative: ignored";
}

// A '?' in place of a character would name another folder, or none.
TEST_F(DesktopFolder, APathThatGbkCannotWriteGivesNone) {
  const std::string names[] = {
      "Desk\xF0\x9F\x98\x80",  // an emoji
      "Desk\xEA\xB0\x80",      // a Hangul syllable
      "Desk\xFF",              // not UTF-8 at all
  };
  for (const std::string& name : names) {
    // The named folder exists, so only the encoding can make the lookup fail.
    fs::create_directory(home_ + "/" + name);
    // "Desk?" exists too, so a conversion that put '?' in place of the character would find a
    // folder, and the expected nullopt would fail.
    fs::create_directory(home_ + "/Desk?");
    WriteUserDirs("XDG_DESKTOP_DIR=\"$HOME/" + name + "\"\n");
    EXPECT_EQ(GetSpecialFolder(3), std::nullopt) << name;
  }
}

}  // namespace
