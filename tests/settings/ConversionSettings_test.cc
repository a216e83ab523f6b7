/*
 * Saves conversion settings to real files and reads them back, checking exact bytes, the values
 * that return and the wording of errors. The fixture gives each test an empty folder of its own; a
 * test typically fills a record from Sample, passes it to WriteConversionSettings, then looks at
 * the raw bytes or compares the reread record through Fields. Tests of a failing save first store
 * a good file and keep its bytes, then provoke the failure and check that those bytes, and the
 * folder's list of files, are unchanged. Cases that need permission bits, size limits, sharing
 * modes or a code page are compiled or skipped by platform.
 */
#include "settings/ConversionSettings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>

#include "zd/ZdException.h"
#include "zd/os/ZdOsCodePage.h"
#include "zd/os/ZdOsFile.h"
#include "tests/testutil.h"

namespace {

// A record with a different value in each of its eleven fields, so that two entries swapped on
// writing or reading show up in a comparison. The format, review, summary, replacing and encoding
// members keep their defaults, and tests that need them set them on the copy they get.
TConversionSettings Sample() {
  TConversionSettings s;
  s.input_file = "/data/in.dat";
  s.output_file = "/data/out.dat";
  s.report_file = "/data/report.txt";
  s.site_col = "10";
  s.hist_col = "14";
  s.beh_col = "18";
  s.in_length = "80";
  s.icd2_hist_col = "81";
  s.icd2_beh_col = "85";
  s.flags_col = "86";
  s.out_length = "90";
  return s;
}

// Joins the eleven basic fields into one string, so a single comparison covers them and a failure
// prints them all. The format, review list, summary, replacing and encoding members are not
// included: a test that cares about those must compare them itself.
std::string Fields(const TConversionSettings& s) {
  return s.input_file + "|" + s.output_file + "|" + s.report_file + "|" + s.site_col + "|" +
         s.hist_col + "|" + s.beh_col + "|" + s.in_length + "|" + s.icd2_hist_col + "|" +
         s.icd2_beh_col + "|" + s.flags_col + "|" + s.out_length;
}

// GoogleTest builds a new fixture for each test, so no file carries over from one to the next. The
// order of the members matters: path_ is initialised by calling dir_, so dir_ must be declared
// first.
class ConversionSettingsTest : public ::testing::Test {
 protected:
  testutil::TempDir dir_;
  std::string path_ = dir_.File("run.cvt");
};

// Pins the file format itself: the order of the entries, one blank on each side of the equals
// sign, and CR LF line ends. An empty value still gets its line, with the blank after the sign
// kept, and a number entry saved empty comes back as "0", not as "".
TEST_F(ConversionSettingsTest, WritesTheTwelveLinesByteForByte) {
  TConversionSettings s = Sample();
  s.flags_col = "";
  WriteConversionSettings(path_, s);
  EXPECT_EQ(testutil::ReadFile(path_),
            "[Conversion Information]\r\n"
            "Input File Name = /data/in.dat\r\n"
            "Output File Name = /data/out.dat\r\n"
            "Report File Name = /data/report.txt\r\n"
            "Site Column = 10\r\n"
            "Hist Column = 14\r\n"
            "Beh Column = 18\r\n"
            "Input File Length = 80\r\n"
            "ICDO2 Hist Column = 81\r\n"
            "ICDO2 Beh Column = 85\r\n"
            "Flags Column = \r\n"
            "Output Length = 90\r\n");
  EXPECT_EQ(ReadConversionSettings(path_).flags_col, "0");
}

// Puts the same typed text into a file name and into two number entries, since reading treats the
// two kinds differently. A name loses surrounding blanks and enclosing quotes. A number is taken
// as a whole or not at all: "12a" gives 0 rather than 12, while "0x1A" is read as hexadecimal, 1 *
// 16 + 10 = 26.
TEST_F(ConversionSettingsTest, RoundTrips) {
  struct Row {
    std::string typed;
    std::string number_back;  // what a number box shows after reading
    std::string name_back;    // what a file name box shows after reading
  } rows[] = {
      {"12", "12", "12"},
      {"12a", "0", "12a"},
      {"0x1A", "26", "0x1A"},
      {" 7 ", "7", "7"},
      {"", "0", ""},
      {"-3", "-3", "-3"},
      {"\"in.dat\"", "0", "in.dat"},
      {"  spaced name  ", "0", "spaced name"},
      {"a=b;c", "0", "a=b;c"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("'" + row.typed + "'");
    TConversionSettings s = Sample();
    s.input_file = row.typed;
    s.site_col = row.typed;
    s.out_length = row.typed;
    WriteConversionSettings(path_, s);
    const TConversionSettings back = ReadConversionSettings(path_);
    EXPECT_EQ(back.input_file, row.name_back);
    EXPECT_EQ(back.site_col, row.number_back);
    EXPECT_EQ(back.out_length, row.number_back);
    // Entries that were not touched must come back as they were, whatever odd text stands in the
    // lines around them.
    EXPECT_EQ(back.report_file, "/data/report.txt");
    EXPECT_EQ(back.hist_col, "14");
  }
}

// The registry formats' and review entries come after the twelve lines,
// each only when it is not a new window's, in a fixed order.
TEST_F(ConversionSettingsTest, LaterEntriesAreWrittenOnlyWhenSet) {
  const std::string twelve =
      "[Conversion Information]\r\n"
      "Input File Name = /data/in.dat\r\nOutput File Name = /data/out.dat\r\n"
      "Report File Name = /data/report.txt\r\nSite Column = 10\r\nHist Column = 14\r\n"
      "Beh Column = 18\r\nInput File Length = 80\r\nICDO2 Hist Column = 81\r\n"
      "ICDO2 Beh Column = 85\r\nFlags Column = 86\r\nOutput Length = 90\r\n";
  // Each case changes a fresh Sample and names the text expected after the twelve lines. The
  // review list case has a leading blank in its value: writing keeps it, which gives two blanks
  // after the equals sign.
  const struct {
    const char* name;
    void (*set)(TConversionSettings&);
    const char* later;
  } cases[] = {
      {"a new window's", [](TConversionSettings&) {}, ""},
      {"format", [](TConversionSettings& s) { s.format = TJobFormat::kNaaccrXml; },
       "File Format = naaccr-xml\r\n"},
      {"review list", [](TConversionSettings& s) { s.review_file = " r.csv"; },
       "Review File Name =  r.csv\r\n"},
      {"summary", [](TConversionSettings& s) { s.summary_file = "s.csv"; },
       "Summary File Name = s.csv\r\n"},
      {"replace", [](TConversionSettings& s) { s.replace_icdo2 = true; },
       "Replace ICD-O-2 Codes = Y\r\n"},
      {"all four",
       [](TConversionSettings& s) {
         s.format = TJobFormat::kAuto;
         s.review_file = "r.csv";
         s.summary_file = "s.csv";
         s.replace_icdo2 = true;
       },
       "File Format = auto\r\nReview File Name = r.csv\r\nSummary File Name = s.csv\r\n"
       "Replace ICD-O-2 Codes = Y\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TConversionSettings s = Sample();
    c.set(s);
    WriteConversionSettings(path_, s);
    EXPECT_EQ(testutil::ReadFile(path_), twelve + c.later);
    const TConversionSettings back = ReadConversionSettings(path_);
    EXPECT_EQ(Fields(back), Fields(s));
    EXPECT_EQ(back.format, s.format);
    // Making a std::string of the literal compares the text of the case's name; comparing two
    // const char pointers would compare addresses. Only this case expects a value other than the
    // one saved.
    EXPECT_EQ(back.review_file, c.name == std::string("review list") ? "r.csv" : s.review_file)
        << "blanks around a value are dropped on reading";
    EXPECT_EQ(back.summary_file, s.summary_file);
    EXPECT_EQ(back.replace_icdo2, s.replace_icdo2);
  }
}

TEST_F(ConversionSettingsTest, LaterEntriesReadInAnyCaseAndOlderFilesAsBefore) {
  // The keys are in lower case, the values in mixed case and the lines end in a bare LF, unlike
  // anything the writer produces. Quotes around the review file's name are taken off and the blank
  // inside it stays.
  testutil::WriteFile(path_,
                      "[Conversion Information]\nfile format = NAACCR-Flat\n"
                      "replace icd-o-2 codes = y\nreview file name = \"my review.csv\"\n");
  TConversionSettings s = ReadConversionSettings(path_);
  EXPECT_EQ(s.format, TJobFormat::kNaaccrFlat);
  EXPECT_TRUE(s.replace_icdo2);
  EXPECT_EQ(s.review_file, "my review.csv");
  EXPECT_EQ(s.summary_file, "");

  // A file of the eleven entries (or with the later ones left empty) is a
  // fixed job without review list, summary or replacing.
  for (const char* later : {"", "File Format = \nReplace ICD-O-2 Codes = \n"}) {
    // An entry that is present but empty must read the same as one that is absent, so both
    // variants share the checks below.
    SCOPED_TRACE(later);
    testutil::WriteFile(path_, std::string("[Conversion Information]\nSite Column = 4\n") + later);
    s = ReadConversionSettings(path_);
    EXPECT_EQ(s.format, TJobFormat::kFixed);
    EXPECT_FALSE(s.replace_icdo2);
    EXPECT_EQ(s.review_file, "");
    EXPECT_EQ(s.site_col, "4");
  }
}

// A value outside the known set stops the read instead of falling back to a default. "Yes" is
// refused even though it begins with Y, so the whole value counts and not its first letter.
TEST_F(ConversionSettingsTest, UnknownFormatOrReplacingIsRefusedNamingIt) {
  const std::pair<const char*, std::string> cases[] = {
      {"File Format = xml\n",
       "\"File Format\" is \"xml\"; it must be fixed, naaccr-xml, naaccr-flat, csv or auto"},
      {"Replace ICD-O-2 Codes = Yes\n", "\"Replace ICD-O-2 Codes\" is \"Yes\"; it must be Y or N"},
  };
  for (const auto& [line, reason] : cases) {
    SCOPED_TRACE(line);
    testutil::WriteFile(path_, std::string("[Conversion Information]\n") + line);
    try {
      ReadConversionSettings(path_);
      // Reached only when nothing was thrown; without it, a read that accepted the bad value would
      // pass unnoticed.
      ADD_FAILURE() << "read";
    } catch (const ZdFileException& e) {
      EXPECT_EQ(std::string(e.GetErrorMessage()),
                "Could not read the settings file \"" + path_ + "\" -- " + reason);
    }
  }
}

TEST_F(ConversionSettingsTest, JobOfTheEntries) {
  TConversionSettings s = Sample();
  TConversionJob job = JobOfSettings(s);
  EXPECT_EQ(job.format, TJobFormat::kFixed);
  // Neither standard output nor a name means that no review list is wanted.
  EXPECT_FALSE(job.review.standard || !job.review.name.empty());
  EXPECT_TRUE(job.summary.name.empty());
  // The column is text in the settings and a number in the job: "10" becomes 10.
  EXPECT_EQ(job.layout.values[static_cast<int>(TLayoutEntry::kSiteCol)], 10);

  s.format = TJobFormat::kCsv;
  s.review_file = "r.csv";
  // In the settings "-" is an ordinary file name. The job must keep it as the name and leave the
  // standard flag unset.
  s.summary_file = "-";
  s.replace_icdo2 = true;
  job = JobOfSettings(s);
  EXPECT_EQ(job.format, TJobFormat::kCsv);
  EXPECT_EQ(job.review.name, "r.csv");
  EXPECT_EQ(job.summary.name, "-") << "a name here, as the window's boxes hold it";
  EXPECT_FALSE(job.summary.standard);
  EXPECT_TRUE(job.replace_icdo2);
}

TEST_F(ConversionSettingsTest, ReadsFilesWrittenByOtherMeans) {
  // Section names match in any case, and the site column under [other] is ignored. Of two entries
  // with the same key the first wins, so the site column is 5 and not 6. Entries that are absent
  // give an empty name or a 0, which accounts for the two empty names and six zeros in the
  // expected string.
  testutil::WriteFile(path_,
                      "; saved by hand\n"
                      "[other]\nsite column=99\n"
                      "[conversion information]\n"
                      "output length=70\n"
                      "SITE COLUMN = 5\n"
                      "Site Column = 6\n"
                      "Input File Name=\"/x/in.dat\"\n");
  const TConversionSettings s = ReadConversionSettings(path_);
  EXPECT_EQ(Fields(s), "/x/in.dat|||5|0|0|0|0|0|0|70");
}

TEST_F(ConversionSettingsTest, NameWithTwoLeadingSlashesIsTheSameFile) {
#ifdef _WIN32
  GTEST_SKIP() << "two leading separators begin a network name on Windows";
#endif
  // POSIX reads a leading "//" as the root, so "//tmp/x.cvt" is "/tmp/x.cvt"
  // and ".." may climb to the root from there.
  const std::string doubled =
      "/" + dir_.path().string() + "/../" + dir_.path().filename().string() + "/run.cvt";
  // With a folder /tmp/icdtest-7 the name is //tmp/icdtest-7/../icdtest-7/run.cvt. Reading through
  // path_ afterwards shows that the save reached the plain file, and reading through the doubled
  // name shows that both calls resolve it alike.
  WriteConversionSettings(doubled, Sample());
  EXPECT_EQ(Fields(ReadConversionSettings(path_)), Fields(Sample()));
  EXPECT_EQ(Fields(ReadConversionSettings(doubled)), Fields(Sample()));
}

TEST_F(ConversionSettingsTest, FileWithoutTheSectionGivesEmptyNamesAndZeros) {
  // An empty file and a file with only a foreign section are both valid input: neither is an
  // error, and the site column of the other section is not picked up.
  for (const char* bytes : {"", "[Something Else]\nSite Column=4\n"}) {
    SCOPED_TRACE(bytes);
    testutil::WriteFile(path_, bytes);
    EXPECT_EQ(Fields(ReadConversionSettings(path_)), "|||0|0|0|0|0|0|0|0");
    EXPECT_EQ(testutil::ReadFile(path_), bytes) << "reading never writes";
  }
}

TEST_F(ConversionSettingsTest, MissingFileIsAnErrorAndIsNotCreated) {
  const std::string missing = dir_.File("none.cvt");
  try {
    ReadConversionSettings(missing);
    ADD_FAILURE() << "no error";
  } catch (const ZdFileException& e) {
    EXPECT_EQ(std::string(e.GetErrorMessage()), "\"" + missing + "\" does not exist.");
    // The module is that of the library's reader. Failed saves in the tests below carry
    // "ConversionSettings" instead.
    EXPECT_STREQ(e.GetModuleName(), "ZdIniFile");
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(ConversionSettingsTest, LoneCarriageReturnIsALibraryError) {
  // The CR after "4" has no LF behind it, so it is not a line end the reader accepts. The read
  // must fail rather than merge the two entries into one value or guess at a break.
  testutil::WriteFile(path_, "[Conversion Information]\r\nSite Column = 4\rHist Column = 5\r\n");
  EXPECT_THROW_MODULE(ReadConversionSettings(path_), ZdException, "ZdInputStreamInterface");
}

TEST_F(ConversionSettingsTest, SavingReplacesLongerContentWithExactlyTwelveLines) {
  // The old content is far longer than the new and even ends in a section header, so any part of
  // it that survived the save would change the line count or the end of the file.
  testutil::WriteFile(path_, std::string(50000, 'x') + "\r\n[Conversion Information]\r\n");
  WriteConversionSettings(path_, Sample());
  const std::string text = testutil::ReadFile(path_);
  size_t lines = 0;
  // The search resumes two bytes on, just past the CR LF it has counted.
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) {
    ++lines;
  }
  EXPECT_EQ(lines, 12u);
  // "Output Length = 90" is 18 bytes and its CR LF makes 20, so this entry must be the very end of
  // the file.
  EXPECT_EQ(text.rfind("Output Length = 90\r\n"), text.size() - 20);
  EXPECT_EQ(Fields(ReadConversionSettings(path_)), Fields(Sample()));
}

TEST_F(ConversionSettingsTest, SavingKeepsThePermissionsOfTheReplacedFile) {
#ifdef _WIN32
  GTEST_SKIP() << "needs permission bits";
#else
  namespace fs = std::filesystem;
  WriteConversionSettings(path_, Sample());
  // The process's mask can be read only by setting it, so it is set to 0 for a moment and put back
  // by the next call.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // A file that did not exist gets the usual mode for new files: with a mask of 022, 0666 becomes
  // 0644.
  EXPECT_EQ(static_cast<mode_t>(fs::status(path_).permissions()), 0666 & ~mask);

  // This is mode 0640, which a new file would not get under a mask of 022. The second save must
  // therefore take the mode over from the file it replaces.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  WriteConversionSettings(path_, Sample());
  EXPECT_EQ(fs::status(path_).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
}

TEST_F(ConversionSettingsTest, SavingThroughALinkRewritesTheFileItPointsTo) {
  SKIP_ON_WINDOWS("symbolic links need rights a Windows user seldom has");
  namespace fs = std::filesystem;
  fs::create_directory(dir_.File("store"));
  // The second link points to a file that does not exist yet: saving must create the target and
  // not put a plain file in the link's place.
  const std::pair<const char*, bool> cases[] = {{"kept.cvt", true}, {"new.cvt", false}};
  for (const auto& [name, exists] : cases) {
    SCOPED_TRACE(name);
    const std::string real = dir_.File(std::string("store/") + name);
    if (exists) testutil::WriteFile(real, "old");
    const std::string link = dir_.File(std::string("link-") + name);
    // The target is relative to the folder that holds the link, not to the working directory, so a
    // save that follows the link must resolve it from there.
    fs::create_symlink(std::string("store/") + name, link);  // relative, as links often are
    WriteConversionSettings(link, Sample());
    EXPECT_TRUE(fs::is_symlink(link));
    // The header's 24 characters and its CR LF make 26 bytes, enough to tell the new content from
    // "old".
    EXPECT_EQ(testutil::ReadFile(real).substr(0, 26), "[Conversion Information]\r\n");
    EXPECT_EQ(Fields(ReadConversionSettings(link)), Fields(Sample()));
  }

  // Links in a loop lead to no file: an error, and the links stay as they were.
  fs::create_symlink("loop-b.cvt", dir_.File("loop-a.cvt"));
  fs::create_symlink("loop-a.cvt", dir_.File("loop-b.cvt"));
  EXPECT_THROW_MODULE(WriteConversionSettings(dir_.File("loop-a.cvt"), Sample()), ZdFileException,
                      "ConversionSettings");
  EXPECT_TRUE(fs::is_symlink(dir_.File("loop-a.cvt")));
  EXPECT_TRUE(fs::is_symlink(dir_.File("loop-b.cvt")));
}

TEST_F(ConversionSettingsTest, SavesUnderANameAsLongAsTheSystemAllows) {
  // 251 letters and the four of ".cvt" reach the usual limit of 255 bytes for one name. A
  // temporary name made by adding to this one would be too long, so a save that worked that way
  // would fail here.
  const std::string path = dir_.File(std::string(251, 'j') + ".cvt");  // 255 bytes
  WriteConversionSettings(path, Sample());
  EXPECT_EQ(Fields(ReadConversionSettings(path)), Fields(Sample()));
}

TEST_F(ConversionSettingsTest, FailedSaveLeavesTheOldFileAndNoTemporaryFile) {
  WriteConversionSettings(path_, Sample());
  const std::string before = testutil::ReadFile(path_);
  TConversionSettings changed = Sample();
  changed.input_file = "/elsewhere/new.dat";
  // Makes the next rename fail as if the disk were full. The save gets as far as having its new
  // content ready, which is the moment when a temporary file could be left behind.
  ZdOsFailNextRenameForTesting(ENOSPC);
  try {
    WriteConversionSettings(path_, changed);
    ADD_FAILURE() << "no error";
  } catch (const ZdFileException& e) {
    EXPECT_STREQ(e.GetModuleName(), "ConversionSettings");
    EXPECT_EQ(std::string(e.GetFileName()), path_);
    EXPECT_NE(std::string(e.GetErrorMessage()).find(path_), std::string::npos);
  }
  // Clears the injected error in case the save never came to a rename; otherwise it would strike a
  // later one.
  ZdOsFailNextRenameForTesting(0);
  EXPECT_EQ(testutil::ReadFile(path_), before);
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    ++entries;
    EXPECT_EQ(entry.path().filename(), "run.cvt");
  }
  EXPECT_EQ(entries, 1u);
}

// The folder holds only the settings file: no temporary file stayed behind.
void ExpectOnlyTheSettingsFile(const testutil::TempDir& dir) {
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
    EXPECT_EQ(entry.path().filename(), "run.cvt");
  }
  // The loop alone would accept an empty folder; the count makes sure that the settings file is
  // still there.
  EXPECT_EQ(entries, 1u);
}

TEST_F(ConversionSettingsTest, ValuesWithLineBreaksAreRefused) {
  WriteConversionSettings(path_, Sample());
  const std::string before = testutil::ReadFile(path_);
  // A line break inside a value would end its line early, and the rest would be read as an entry
  // of its own: the first case would smuggle in an output length of 7. A CR alone is refused like
  // an LF, and the check covers names, number entries and the later entries alike.
  const struct {
    std::string TConversionSettings::*field;
    const char* value;
    const char* label;
  } cases[] = {
      {&TConversionSettings::input_file, "in.txt\nOutput Length = 7", "input file name"},
      {&TConversionSettings::report_file, "report.txt\r", "report file name"},
      {&TConversionSettings::flags_col, "\r\n", "flags column"},
      {&TConversionSettings::out_length, "9\r0", "output record length"},
      {&TConversionSettings::review_file, "review.csv\nFile Format = csv", "review list file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TConversionSettings changed = Sample();
    // Parsed as changed.*(c.field): the case holds a pointer to a member, which picks the field to
    // spoil in this copy.
    changed.*c.field = c.value;
    try {
      WriteConversionSettings(path_, changed);
      ADD_FAILURE() << "saved";
    } catch (const ZdFileException& e) {
      EXPECT_EQ(std::string(e.GetErrorMessage()),
                "Could not save the settings file \"" + path_ + "\" -- the " + c.label +
                    " holds a line break, which a settings file cannot keep");
    }
    EXPECT_EQ(testutil::ReadFile(path_), before);
  }
  ExpectOnlyTheSettingsFile(dir_);
}

#ifndef _WIN32
// Runs `call` as a user without the power to write to every file: as it is,
// or, under root, in a child process that has become "nobody". Returns what
// `call` returned.
bool AsOrdinaryUser(const std::function<bool()>& call) {
  // Without root the call runs in this process, since permission bits already bind it.
  if (::geteuid() != 0) return call();
  const pid_t child = ::fork();
  if (child == 0) {
    // The group is changed first, because after setuid the process no longer has the right to
    // change it. If either step fails, the call is not made and the answer is false. Only the exit
    // status crosses back to the parent, so a gtest check that failed inside the call would be
    // lost here; that is why the call returns a bool.
    const bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 && call();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  // A failed fork, a child killed by a signal and a non-zero exit all count as false.
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

#endif

TEST_F(ConversionSettingsTest, ReadOnlyFileIsNotReplaced) {
#ifdef _WIN32
  GTEST_SKIP() << "needs permission bits and users";
#else
  WriteConversionSettings(path_, Sample());
  const std::string before = testutil::ReadFile(path_);
  // The folder is open to everyone, so only the file's own mode forbids it.
  ::chmod(dir_.path().c_str(), 0777);
  // Under root the file is handed to the user that the child becomes, so the refusal comes from
  // the missing write bit and not from the file belonging to someone else. The -1 leaves the group
  // as it is.
  ASSERT_EQ(::chown(path_.c_str(), ::geteuid() == 0 ? 65534 : ::geteuid(), -1), 0);
  ::chmod(path_.c_str(), 0444);
  const std::string expected =
      "Could not save the settings file \"" + path_ + "\" -- Permission denied";
  // True only for the exact message; a save that goes through falls to the last return and gives
  // false.
  EXPECT_TRUE(AsOrdinaryUser([&] {
    TConversionSettings changed = Sample();
    changed.input_file = "/elsewhere/new.dat";
    try {
      WriteConversionSettings(path_, changed);
    } catch (const ZdFileException& e) {
      return e.GetErrorMessage() == expected;
    }
    return false;
  })) << "not refused with: "
      << expected;
  EXPECT_EQ(testutil::ReadFile(path_), before);
  ExpectOnlyTheSettingsFile(dir_);
#endif
}

TEST_F(ConversionSettingsTest, FailedWriteNamesTheFileBeingSaved) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a file size limit";
#else
  WriteConversionSettings(path_, Sample());
  const std::string before = testutil::ReadFile(path_);
  // Files may grow to 16 bytes only: the new content cannot be written.
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Only the soft limit is lowered. An ordinary process may raise it again up to the hard limit,
  // but could not undo a lowered hard limit.
  small.rlim_cur = 16;
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write fail with EFBIG, the error whose text the message must carry.
  void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string message;
  try {
    WriteConversionSettings(path_, Sample());
  } catch (const ZdFileException& e) {
    message = e.GetErrorMessage();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  // The checks wait until the limit and the signal handler are restored, since a failure report
  // written to a file would come under the same limit. If the save threw nothing, the message is
  // still empty and this check fails.
  EXPECT_EQ(message, "Could not save the settings file \"" + path_ + "\" -- File too large");
  EXPECT_EQ(testutil::ReadFile(path_), before);
  ExpectOnlyTheSettingsFile(dir_);
#endif
}

TEST_F(ConversionSettingsTest, SavingOverAFileAnotherProgramHasOpen) {
#ifndef _WIN32
  GTEST_SKIP() << "POSIX replaces a file whoever has it open";
#else
  WriteConversionSettings(path_, Sample());
  const std::string before = testutil::ReadFile(path_);
  TConversionSettings changed = Sample();
  changed.input_file = "C:\\elsewhere\\new.dat";
  // A program that lets others read but not rename or delete the file: the
  // save fails, and the file keeps its old content. One that shares
  // everything (as this library does): the save may go through or fail,
  // but never halfway.
  const std::pair<DWORD, bool> openers[] = {
      {FILE_SHARE_READ, true}, {FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false}};
  for (const auto& [sharing, must_fail] : openers) {
    SCOPED_TRACE(sharing);
    HANDLE other = CreateFileA(path_.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    bool failed = false;
    try {
      WriteConversionSettings(path_, changed);
    } catch (const ZdFileException& e) {
      failed = true;
      EXPECT_EQ(std::string(e.GetFileName()), path_);
    }
    // The handle is closed before the checks, so that its sharing mode cannot get in the way of
    // reading the file back.
    CloseHandle(other);
    if (must_fail) {
      EXPECT_TRUE(failed);
    }
    if (failed) {
      EXPECT_EQ(testutil::ReadFile(path_), before);
    }
    // Where either outcome is allowed, the content must match the one reported: the old record
    // after an error, the changed one after success.
    EXPECT_EQ(Fields(ReadConversionSettings(path_)), Fields(failed ? Sample() : changed));
    ExpectOnlyTheSettingsFile(dir_);
    // Puts the old record back, so that the next opener starts from the content held in `before`.
    WriteConversionSettings(path_, Sample());
  }
#endif
}

TEST_F(ConversionSettingsTest, SavingWithoutAUsableFileNameIsAnError) {
  // Saving does not create missing folders, not even the first of them.
  const std::string missing_folder = dir_.File("no/such/folder/run.cvt");
  EXPECT_THROW(WriteConversionSettings(missing_folder, Sample()), ZdException);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("no")));
  // An empty name and a name ending in a separator have no file part. Both must be refused by the
  // settings code itself, and the last check shows that nothing was left in the folder.
  for (const std::string& path : {std::string(""), dir_.path().string() + "/"}) {
    SCOPED_TRACE(path);
    EXPECT_THROW_MODULE(WriteConversionSettings(path, Sample()), ZdFileException,
                        "ConversionSettings");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

// --- Character sets ------------------------------------------------------------

// The twelve lines with `name` as the input file's name.
std::string LinesWithInputName(const std::string& name) {
  // The other values are those of Sample, so a record read from this text and saved again should
  // give the same bytes.
  return "[Conversion Information]\r\nInput File Name = " + name +
         "\r\nOutput File Name = /data/out.dat\r\nReport File Name = /data/report.txt\r\n"
         "Site Column = 10\r\nHist Column = 14\r\nBeh Column = 18\r\n"
         "Input File Length = 80\r\nICDO2 Hist Column = 81\r\nICDO2 Beh Column = 85\r\n"
         "Flags Column = 86\r\nOutput Length = 90\r\n";
}

// The literal is split because a hexadecimal escape takes in every hex digit that follows:
// unsplit, "\xA9e" would be read as one number too large for a char.
constexpr char kAccentedName[] =
    "/data/entr\xC3\xA9"
    "e.dat";  // é in UTF-8

TEST_F(ConversionSettingsTest, Utf8FileReadsAndSavesAsUtf8) {
  testutil::WriteFile(path_, LinesWithInputName(kAccentedName));
  const TConversionSettings s = ReadConversionSettings(path_);
  EXPECT_EQ(s.input_file, kAccentedName);
  EXPECT_EQ(s.encoding, TSettingsEncoding::kUtf8);
  // The record carries the encoding found on reading, so saving it back needs no separate choice
  // of character set.
  WriteConversionSettings(path_, s);
  EXPECT_EQ(testutil::ReadFile(path_), LinesWithInputName(kAccentedName));
}

#ifndef _WIN32

TEST_F(ConversionSettingsTest, BytesThatAreNotUtf8StayAsTheyAreOnPosix) {
  // Windows-1252 "é": on POSIX a name is bytes, and they come back unchanged.
  const std::string name =
      "/data/entr\xE9"
      "e.dat";
  testutil::WriteFile(path_, LinesWithInputName(name));
  // 0xE9 would begin a three-byte sequence in UTF-8, but the "e" after it cannot continue one, so
  // the text is not valid UTF-8. Reading still reports UTF-8 here and passes the bytes through.
  const TConversionSettings s = ReadConversionSettings(path_);
  EXPECT_EQ(s.input_file, name);
  EXPECT_EQ(s.encoding, TSettingsEncoding::kUtf8);
  WriteConversionSettings(path_, s);
  EXPECT_EQ(testutil::ReadFile(path_), LinesWithInputName(name));
}

#else

// Adds the accented name in the system's own code page. When that code page has no such letter,
// SetUp skips and GoogleTest does not run the test's body.
class ConversionSettingsCodePageTest : public ConversionSettingsTest {
 protected:
  void SetUp() override {
    if (!ZdOsUtf8ToAnsi(kAccentedName, &ansi_name_)) {
      GTEST_SKIP() << "the system's code page has no \"\xC3\xA9\"";
    }
  }
  std::string ansi_name_;  // kAccentedName in the ANSI code page
};

TEST_F(ConversionSettingsCodePageTest, FileOfAnOlderProgramReadsAndSavesInItsCodePage) {
  testutil::WriteFile(path_, LinesWithInputName(ansi_name_));
  TConversionSettings s = ReadConversionSettings(path_);
  // In memory the name is UTF-8 whatever the file holds; the encoding member records what to
  // convert it back to on saving.
  EXPECT_EQ(s.input_file, kAccentedName);
  EXPECT_EQ(s.encoding, TSettingsEncoding::kAnsiCodePage);
  WriteConversionSettings(path_, s);
  EXPECT_EQ(testutil::ReadFile(path_), LinesWithInputName(ansi_name_));

  // A name the code page cannot hold is refused; the file stays as it was.
  s.input_file = "/data/smile \xF0\x9F\x98\x80.dat";
  try {
    WriteConversionSettings(path_, s);
    ADD_FAILURE() << "no error";
  } catch (const ZdFileException& e) {
    const std::string message = e.GetErrorMessage();
    // The message must name both the entry at fault and the code page that cannot hold it.
    EXPECT_NE(message.find("input file name"), std::string::npos) << message;
    EXPECT_NE(message.find(ZdOsAnsiCodePageName()), std::string::npos) << message;
  }
  EXPECT_EQ(testutil::ReadFile(path_), LinesWithInputName(ansi_name_));
  // The same name goes into a UTF-8 file.
  s.encoding = TSettingsEncoding::kUtf8;
  WriteConversionSettings(path_, s);
  EXPECT_EQ(ReadConversionSettings(path_).input_file, s.input_file);
}

#endif

}  // namespace
