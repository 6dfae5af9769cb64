// The key=value reader: line and token rules, typed getters, their messages, and the
// LoadConfiguration step built on them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TempDir.h"
#include "common/ConfigLoader.h"
#include "common/LoadConfiguration.h"
#include "common/LogFile.h"
#include "common/Settings.h"

using namespace zelk;
using zelk::test::ReadFile;
using zelk::test::TempDir;
using zelk::test::WriteFile;

namespace {

// A log on a temporary file (console silenced) and a place for configuration files.
class ConfigTest : public ::testing::Test {
protected:
    // Silencing the console sends all output to the log file alone. header_ is the size of
    // whatever the file already holds after Open and SetStandardStyles, so LogText later shows
    // only what the test itself caused to be logged.
    ConfigTest() {
        log.SetConsole(nullptr);
        log.Open(LogPath().c_str(), 15);
        log.SetStandardStyles();
        header_ = ReadFile(LogPath()).size();
    }
    // Closing in the body ends the log before any member is destroyed; dir, declared before log,
    // is destroyed after it.
    ~ConfigTest() override { log.Close(); }

    std::string LogPath() const { return dir / "log.txt"; }
    std::string LogText() const { return ReadFile(LogPath()).substr(header_); }
    // Writes content under dir and returns the full path, so the path handed to Load is the same
    // string the loader's log messages quote.
    std::string File(const std::string& content, const std::string& name = "test.ini") {
        WriteFile(dir / name, content);
        return dir / name;
    }
    // Loads content and returns the loader's result.
    int Load(ConfigLoader& config, const std::string& content) { return config.Load(File(content).c_str(), log); }
    // The "<untouched>" marker stays if GetString writes nothing, because its return value is
    // ignored here. GetString takes the array itself, and the later field test shows its limit
    // follows the array size: a 5-byte field holds at most 4 characters.
    std::string Value(ConfigLoader& config, const char* key) {
        char out[ConfigLoader::kLineBuffer] = "<untouched>";
        config.GetString(key, out);
        return out;
    }

    TempDir dir;
    LogFile log;

private:
    size_t header_ = 0;
};

// One table row: what labels the trace, file is the whole file content, key is the name looked up
// and value the text expected back.
struct ParseCase {
    const char* what;
    const char* file;
    const char* key;
    const char* value;
};

// Keys match in any case and values come back lower-cased. For "Port = 1234" the key stops at the
// space and the value starts at the space after '=', so it is empty. For "Port =1234" the key
// still ends at the space and the value is 1234.
TEST_F(ConfigTest, LinesAndTokensGiveTheseValues) {
    const std::vector<ParseCase> cases = {
        {"plain", "Port=1234\n", "Port", "1234"},
        {"key in any capitalisation", "pOrT=1234\n", "PORT", "1234"},
        {"value lower-cased", "DatabasePass=SeCrEt\n", "DatabasePass", "secret"},
        {"space after = ends the value", "Port = 1234\n", "port", ""},
        {"space before = ends the key", "Port =1234\n", "port", "1234"},
        {"quoted value keeps its space", "ServerName=\"My Server\"\n", "ServerName", "my server"},
        {"two quotes give one quote", "ServerName=\"\"\n", "ServerName", "\""},
        {"; after a space", "Port=1234 ;comment\n", "Port", "1234"},
        {"; right after the value", "Port=1234;comment\n", "Port", "1234"},
        {"; ends a quoted value too", "Name=\"a;b\"\n", "Name", "a"},
        {"carriage return dropped", "Port=1234\r\nMax=5\r\n", "Port", "1234"},
        {"tab ends a value", "Port=12\t34\n", "Port", "12"},
        {"only the first = splits", "Key=a=b\n", "Key", "a=b"},
        {"first occurrence wins", "Port=1\nPORT=2\n", "Port", "1"},
        {"no final line feed", "A=1\nPort=77", "Port", "77"},
        {"comments, sections, blanks, tabs and high bytes skipped",
         "#Port=1\n[Port=2]\n Port=3\n\tPort=4\n\xC3Port=5\n\nPort=6\n", "Port", "6"},
    };
    // Each row gets a fresh loader, so "first occurrence wins" is only checked within one file.
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.what);
        ConfigLoader config;
        ASSERT_EQ(0, Load(config, c.file));
        EXPECT_EQ(c.value, Value(config, c.key));
        // No row may leave an error behind, not even the row whose value comes back empty.
        EXPECT_FALSE(config.HasError());
    }
}

TEST_F(ConfigTest, LineWithoutEqualsIsBadFormatAtItsLineNumber) {
    ConfigLoader config;
    const std::string path = File("# comment\n[Section]\n\nPort=1\nIPAddress\nMax=2\n");
    EXPECT_EQ(-2, config.Load(path.c_str(), log));
    EXPECT_EQ(-2, config.Error());
    // Skipped lines still count; entries read before the bad line stay, none after it.
    EXPECT_NE(std::string::npos, LogText().find("Bad format in " + path +
                                                " at line 5 (ipaddress) [File: ..\\src\\ConfigLoader, "
                                                "Function: ConfigLoader::Load(), Line: 367)]"));
    // Max=2 comes after the bad line and is never stored, so only port is present.
    ASSERT_EQ(1u, config.Entries().size());
    EXPECT_EQ("port", config.Entries()[0].name);
}

TEST_F(ConfigTest, MissingFileAndMissingKeyAreReported) {
    ConfigLoader config;
    const std::string path = dir / "absent.ini";
    EXPECT_EQ(-1, config.Load(path.c_str(), log));
    EXPECT_TRUE(config.HasError());
    EXPECT_NE(std::string::npos, LogText().find("[!]  Failed to load config file: " + path +
                                                " [File: "
                                                "..\\src\\ConfigLoader, Function: ConfigLoader::Load(), Line: 345)]"));

    ASSERT_EQ(0, Load(config, "Port=5\n"));
    EXPECT_FALSE(config.HasError());  // Load starts with a clean error
    int32_t port = 99;
    // The missing key is reported through GetCFIndexByName, as the expected log text shows. GetInt
    // returns -1 and leaves port at 99.
    EXPECT_EQ(-1, config.GetInt("NotThere", port));
    EXPECT_EQ(99, port);
    EXPECT_EQ(ConfigLoader::kNoIndex, config.GetCFIndexByName("Other"));
    // A failed lookup sets the loader's error even after a clean Load.
    EXPECT_EQ(-1, config.Error());
    const std::string text = LogText();
    EXPECT_NE(std::string::npos, text.find("No Tag Exists with the name: \"notthere\" [File: ..\\src\\ConfigLoader, "
                                           "Function: ConfigLoader::GetCFIndexByName(), Line: 317)]"));
    EXPECT_NE(std::string::npos, text.find("No Tag Exists with the name: \"other\""));
}

TEST_F(ConfigTest, NumbersAndFlags) {
    ConfigLoader config;
    // Per the expectations, a hex value is taken as bytes in written order: 0x01000000 gives 1 and
    // 0X1234 gives 0x34120000. Neg=-42abc gives -42, with the trailing letters ignored.
    ASSERT_EQ(0, Load(config,
                      "Big=0x01000000\nSmall=0X1234\nNeg=-42abc\nShort=1234\nHex=0102\nHexPrefix=0x0102\n"
                      "HexLong=123456\nYes=TRUE\nNo=yes\n"));
    struct IntCase {
        const char* key;
        int32_t expected;
    };
    for (const IntCase& c : {IntCase{"Big", 1}, IntCase{"Small", 0x34120000}, IntCase{"Neg", -42}}) {
        SCOPED_TRACE(c.key);
        int32_t out = 0;
        EXPECT_EQ(0, config.GetInt(c.key, out));
        EXPECT_EQ(c.expected, out);
    }
    int16_t shortValue = 0;
    EXPECT_EQ(0, config.GetShort("Short", shortValue));
    EXPECT_EQ(1234, shortValue);

    struct HexCase {
        const char* key;
        uint8_t first;
        uint8_t second;
    };
    // The bytes lie in memory in the order written; only the low 16 bits of the number count.
    for (const HexCase& c :
         {HexCase{"Hex", 0x01, 0x02}, HexCase{"HexPrefix", 0x01, 0x02}, HexCase{"HexLong", 0x34, 0x56}}) {
        SCOPED_TRACE(c.key);
        uint16_t out = 0;
        EXPECT_EQ(0, config.GetHex16(c.key, out));
        // Copying out byte by byte checks the order in memory rather than the numeric value.
        uint8_t bytes[2];
        std::memcpy(bytes, &out, 2);
        EXPECT_EQ(c.first, bytes[0]);
        EXPECT_EQ(c.second, bytes[1]);
    }
    bool flag = false;
    EXPECT_EQ(0, config.GetBool("Yes", flag));
    EXPECT_TRUE(flag);
    // Only "true" in some capitalisation sets the flag; "yes" reads as false and still returns 0.
    EXPECT_EQ(0, config.GetBool("No", flag));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(config.HasError());
}

TEST_F(ConfigTest, IpAddressMustBeFourNumbersUpTo255) {
    ConfigLoader config;
    ASSERT_EQ(0, Load(config, "Good=192.168.1.20\n"));
    uint8_t ip[4] = {};
    EXPECT_EQ(0, config.GetIP("Good", ip));
    EXPECT_EQ(192, ip[0]);
    EXPECT_EQ(168, ip[1]);
    EXPECT_EQ(1, ip[2]);
    EXPECT_EQ(20, ip[3]);

    // The rejected forms are too few parts, too many parts, a part above 255, an empty part,
    // letters, trailing text, an empty value and a four-digit part. Each gets a fresh loader, and
    // out must keep its 9s.
    for (const char* bad : {"1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "a.b.c.d", "1.2.3.4x", "", "1.2.3.0004"}) {
        SCOPED_TRACE(bad);
        ConfigLoader one;
        ASSERT_EQ(0, Load(one, std::string("LoginServIP=") + bad + "\n"));
        uint8_t out[4] = {9, 9, 9, 9};
        EXPECT_LT(one.GetIP("LoginServIP", out), 0);
        EXPECT_TRUE(one.HasError());
        EXPECT_EQ(9, out[0]);
        EXPECT_EQ(9, out[3]);
    }
    // The message names the key lower-cased and quotes the bad value. Only the first case's text
    // is checked.
    EXPECT_NE(std::string::npos, LogText().find("[!]  Bad value for \"loginservip\": \"1.2.3\" is not an IP address"));
}

TEST_F(ConfigTest, TextLongerThanItsFieldIsAnError) {
    ConfigLoader config;
    // "Abcde" is stored as "abcde", 5 characters, one more than field can hold with its
    // terminator.
    ASSERT_EQ(0, Load(config, "Fits=abcd\nTooLong=Abcde\n"));
    char field[5] = "xxxx";
    EXPECT_EQ(0, config.GetString("Fits", field));
    EXPECT_STREQ("abcd", field);
    EXPECT_FALSE(config.HasError());
    EXPECT_LT(config.GetString("TooLong", field), 0);
    // On failure the field keeps its earlier contents.
    EXPECT_STREQ("abcd", field);
    EXPECT_TRUE(config.HasError());
    const std::string text = LogText();
    EXPECT_NE(std::string::npos, text.find("Bad value for \"toolong\": the text is 5 characters long, at most 4"));
    EXPECT_EQ(std::string::npos, text.find("abcde"));  // values may be passwords: never logged
}

TEST_F(ConfigTest, OverlongLineIsSkippedWithAWarningAndReadingGoesOn) {
    ConfigLoader config;
    // The limit is 499 characters per line. K= plus 497 is exactly 499 and is kept. Z= plus 495
    // plus C=3 makes 500 and is skipped whole, so "C=3" is not read as a line of its own. W= plus
    // 497 is 499 before the CR, and the CR does not count toward the limit.
    const std::string longest = "K=" + std::string(497, 'k');          // 499 characters: kept
    const std::string tooLong = "Z=" + std::string(495, 'z') + "C=3";  // 500: its tail is no line
    const std::string crlf = "W=" + std::string(497, 'w') + "\r";      // 499 before the CR
    const std::string path = File("A=1\n" + tooLong + "\nB=2\n" + longest + "\n" + crlf + "\n");
    ASSERT_EQ(0, config.Load(path.c_str(), log));
    // A skipped overlong line is only a warning ("[-]"), not an error, and Load still returns 0.
    EXPECT_FALSE(config.HasError());
    EXPECT_EQ("1", Value(config, "A"));
    EXPECT_EQ("2", Value(config, "B"));
    EXPECT_EQ(std::string(497, 'k'), Value(config, "K"));
    EXPECT_EQ(std::string(497, 'w'), Value(config, "W"));
    EXPECT_EQ(ConfigLoader::kNoIndex, config.GetCFIndexByName("C"));
    EXPECT_EQ(ConfigLoader::kNoIndex, config.GetCFIndexByName("Z"));
    EXPECT_NE(std::string::npos,
              LogText().find("[-]  Line 2 of " + path + " is longer than 499 characters and was skipped"));
}

// A complete GSConfig.ini with capitals where an operator would write them.
std::string FullConfig() {
    // Capitals and a quoted password with a space check that LoadConfiguration passes values
    // through the same lower-casing and quote rules.
    return "[Server]\n"
           "IPAddress=10.0.0.5\n"
           "AutomaticIP=TRUE\n"
           "Port=9112\n"
           "GameServPass=\"Pass Word\"\n"
           "LoginServIP=127.0.0.1\n"
           "ICPort=9113\n"
           "MaxRetryConnects=3\n"
           "MaxPipes=4\n"
           "MaxPlayers=500\n"
           "MaxPerInstance=40000\n"
           "ServerName=Zelk\n"
           "DatabaseName=zelk\n"
           "DatabaseIP=127.0.0.1\n"
           "DatabaseUser=Zelk\n"
           "DatabasePass=SeCrEt\n"
           "DatabasePort=3306\n";
}

TEST_F(ConfigTest, LoadConfigurationFillsEverySetting) {
    Settings settings;
    ProcessFlags flags;
    ASSERT_TRUE(LoadConfiguration(log, settings, flags, File(FullConfig(), "GSConfig.ini").c_str()));
    // Only the first and last bytes of each address are checked.
    EXPECT_EQ(10, settings.ipAddress[0]);
    EXPECT_EQ(5, settings.ipAddress[3]);
    EXPECT_TRUE(settings.automaticIp);
    EXPECT_EQ(9112, settings.port);
    EXPECT_STREQ("pass word", settings.gameServPass);
    EXPECT_EQ(127, settings.loginServIp[0]);
    EXPECT_EQ(1, settings.loginServIp[3]);
    EXPECT_EQ(9113, settings.icPort);
    EXPECT_EQ(3, settings.maxRetryConnects);
    EXPECT_EQ(4, settings.maxPipes);
    EXPECT_EQ(500, settings.maxPlayers);
    EXPECT_EQ(40000, settings.maxPerInstance);
    EXPECT_STREQ("zelk", settings.serverName);
    EXPECT_STREQ("zelk", settings.databaseName);
    // DatabaseIP is kept as text, not parsed into bytes like the two addresses above.
    EXPECT_STREQ("127.0.0.1", settings.databaseIp);
    EXPECT_STREQ("zelk", settings.databaseUser);
    EXPECT_STREQ("secret", settings.databasePass);
    EXPECT_EQ(3306, settings.databasePort);
    // cpuThrottle ends true here. The next test shows it is also true when keys are missing, and
    // the absent-file case leaves it false.
    EXPECT_TRUE(flags.cpuThrottle);
    const std::string text = LogText();
    EXPECT_NE(std::string::npos, text.find("Server configuration...\n"));
    EXPECT_NE(std::string::npos, text.find("[OK] in "));
}

TEST_F(ConfigTest, LoadConfigurationListsEveryMissingKeyAndFails) {
    std::string content = FullConfig();
    // Removing two keys checks that every missing key is logged, not only the first.
    for (const std::string line : {"ICPort=9113\n", "DatabasePort=3306\n"}) {
        content.erase(content.find(line), line.size());
    }
    Settings settings;
    ProcessFlags flags;
    EXPECT_FALSE(LoadConfiguration(log, settings, flags, File(content, "GSConfig.ini").c_str()));
    EXPECT_TRUE(flags.cpuThrottle);
    EXPECT_EQ(9112, settings.port);  // keys after the missing one are still read
    const std::string text = LogText();
    const size_t first = text.find("No Tag Exists with the name: \"icport\"");
    const size_t second = text.find("No Tag Exists with the name: \"databaseport\"");
    const size_t fail = text.find("[FAIL] in ");
    const size_t corrupt = text.find(
        "[!]  Configuration file is corrupt! [File: .\\src\\LoadConfiguration, "
        "Function: LoadConfiguration(), Line: 46)]");
    ASSERT_NE(std::string::npos, first);
    ASSERT_NE(std::string::npos, second);
    ASSERT_NE(std::string::npos, fail);
    ASSERT_NE(std::string::npos, corrupt);
    // The order must be both missing keys in reading order, then [FAIL], then the corrupt-file
    // message.
    EXPECT_LT(first, second);
    EXPECT_LT(second, fail);
    EXPECT_LT(fail, corrupt);
}

TEST_F(ConfigTest, LoadConfigurationStopsOnUnusableValuesAndMissingFile) {
    struct Case {
        const char* what;
        std::string from;
        std::string to;
    };
    // One malformed IP and one name of 50 characters, just past the 49 that ServerName allows.
    const std::vector<Case> cases = {
        {"short IP", "IPAddress=10.0.0.5", "IPAddress=10.0.5"},
        {"name longer than 49", "ServerName=Zelk", "ServerName=" + std::string(50, 'n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string content = FullConfig();
        content.replace(content.find(c.from), c.from.size(), c.to);
        Settings settings;
        ProcessFlags flags;
        // Each case rewrites GSConfig.ini with a single value changed from the full file.
        EXPECT_FALSE(LoadConfiguration(log, settings, flags, File(content, "GSConfig.ini").c_str()));
    }
    // Checked once after both cases, so this only shows that at least one of them logged it.
    EXPECT_NE(std::string::npos, LogText().find("Configuration file is corrupt!"));

    Settings settings;
    ProcessFlags flags;
    const std::string absent = dir / "absent.ini";
    EXPECT_FALSE(LoadConfiguration(log, settings, flags, absent.c_str()));
    EXPECT_FALSE(flags.cpuThrottle);  // the file was never read
    // A missing file is reported by the loader's own message, with the path given.
    EXPECT_NE(std::string::npos, LogText().find("Failed to load config file: " + absent));
}

}  // namespace
