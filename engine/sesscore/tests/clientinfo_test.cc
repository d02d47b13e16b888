// The client-information record: golden bytes written by hand from the record's table, the
// single scrambling of its string area, the short buffer, and the stored-credential rules.
#include "engine/clientinfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/password.h"
#include "enginefixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Concat(Bytes head, const std::string& strings) {
  head.insert(head.end(), strings.begin(), strings.end());
  return head;
}

// Fixture A: every field set. The strings: "CORP" at 88 (58h), "bob" at 93 (5Dh), "abc" at 97
// (61h), "c:\farscope" at 101 (65h), "C:\WORK" at 113 (71h), "notepad" at 121 (79h), "PC~7" at
// 129 (81h); 134 bytes (86h) in all. Keyboard type 82040103h: low word 0103h, third byte 04h,
// fourth byte 82h giving type 21 (15h) and function keys 512 (0200h).
const std::vector<TestSection> kFixtureA = {
    {"Farscope",
     {"DisableSound=On", "DisableCtrlAltDel=Off", "KeyboardLayout=German", "KeyboardType=Enhanced",
      "Lpt1=1", "Port1=2", "Lpt2=0", "Port2=3", "Lpt3=4", "Port3=5"}},
    {"KeyboardLayout", {"German=0x00000407"}},
    {"KeyboardType", {"Enhanced=0x82040103"}},
    {"Server",
     {"Domain=CORP", "Username=bob", "Password=00043cdc82dd", "EncryptionLevelSession=Basic",
      "WorkDirectory=C:\\WORK", "InitialProgram=notepad"}},
};
// clang-format off
const Bytes kGoldenA = Concat(
    {
        0x86, 0x00, 0x00, 0x00, 0x01, 0x04,                          // 0: length, 0, class, 1, 4
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 6
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                // 26
        0x01, 0x00, 0x00, 0x00,                                      // 36: DisableSound only
        0x07, 0x04, 0x00, 0x00,                                      // 40: layout 407h
        0x00, 0x00,                                                  // 44: not scrambled
        0x58, 0x00, 0x5D, 0x00, 0x61, 0x00,                          // 46: domain, user, password
        0x65, 0x00, 0x71, 0x00, 0x79, 0x00,                          // 52: dirs, program
        0x01, 0x02, 0x00, 0x03, 0x04, 0x05,                          // 58: Lpt1 .. Port3
        0x00, 0x00,                                                  // 64
        0x65, 0x02,                                                  // 66: build 613
        0x81, 0x00,                                                  // 68: client name
        0x00, 0x00, 0x00, 0x00,                                      // 70: scrambled area
        0, 0, 0, 0, 0, 0,                                            // 74
        0x03, 0x01, 0x15, 0x04,                                      // 80: keyboard type
        0x00, 0x00, 0x00, 0x02,                                      // 84, 86: function keys
    },
    std::string("CORP\0bob\0abc\0c:\\farscope\0C:\\WORK\0notepad\0PC~7\0", 46));

// Fixture B: nothing set. DisableCtrlAltDel defaults on (flag 04h); the client directory at 88
// and "<Undefined>" at 100 (64h); 112 bytes (70h).
const Bytes kGoldenB = Concat(
    {
        0x70, 0x00, 0x00, 0x00, 0x01, 0x04,                          // 0
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 6
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                // 26
        0x04, 0x00, 0x00, 0x00,                                      // 36
        0x00, 0x00, 0x00, 0x00,                                      // 40
        0x00, 0x00,                                                  // 44
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                          // 46
        0x58, 0x00, 0x00, 0x00, 0x00, 0x00,                          // 52
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                          // 58
        0x00, 0x00,                                                  // 64
        0x65, 0x02,                                                  // 66
        0x64, 0x00,                                                  // 68
        0x00, 0x00, 0x00, 0x00,                                      // 70
        0, 0, 0, 0, 0, 0,                                            // 74
        0x00, 0x00, 0x00, 0x00,                                      // 80
        0x00, 0x00, 0x00, 0x00,                                      // 84
    },
    std::string("c:\\farscope\0<Undefined>\0", 24));
// clang-format on

class ClientInfoTest : public EngineTest {};

TEST_F(ClientInfoTest, RecordMatchesTheGoldenBytes) {
  struct Case {
    const char* why;
    std::vector<TestSection> image;
    const char* client_name;
    const Bytes* golden;
  };
  const Case cases[] = {
      {"every field", kFixtureA, "PC#7", &kGoldenA},
      {"nothing set", {{"Farscope", {}}}, "", &kGoldenB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ResetWorld();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    OpenSession(c.client_name);
    ASSERT_EQ(Apply(BuildImage(c.image)), STATUS_SUCCESS);
    EXPECT_NE(state()->state & kEngSettingsApplied, 0);
    Bytes record;
    ASSERT_EQ(ClientInfo(&record), STATUS_SUCCESS);
    EXPECT_EQ(record, *c.golden);
    TearDown();
  }
}

TEST_F(ClientInfoTest, StringAreaIsScrambledOnceForAServerAboveVersionZero) {
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  OpenSession("PC#7");
  ASSERT_EQ(Apply(BuildImage(kFixtureA)), STATUS_SUCCESS);
  ASSERT_EQ(LoadWd(), STATUS_SUCCESS);
  World().server_version = 5;
  Bytes first, second;
  ASSERT_EQ(ClientInfo(&first), STATUS_SUCCESS);
  ASSERT_EQ(ClientInfo(&second), STATUS_SUCCESS);
  EXPECT_EQ(first, second);  // the area is scrambled once, not again at the second request
  EXPECT_EQ(World().server_version_queries, 1);
  ASSERT_EQ(first.size(), kGoldenA.size());
  EXPECT_EQ(first[44], 1);
  const uint8_t seed = first[45];
  EXPECT_EQ(first[70] | (first[71] << 8), 88);
  EXPECT_EQ(first[72] | (first[73] << 8), 134 - 88);
  // The head is the golden head but for the marks; the area unscrambles to the golden strings.
  for (size_t i = 0; i < 88; ++i) {
    if (i == 44 || i == 45 || (i >= 70 && i < 74)) continue;
    EXPECT_EQ(first[i], kGoldenA[i]) << i;
  }
  EXPECT_EQ(first[88], static_cast<uint8_t>('C' ^ (seed | kScrambleSeedMask)));
  EXPECT_EQ(first[89], static_cast<uint8_t>('O' ^ first[88] ^ seed));
  Bytes area(first.begin() + 88, first.end());
  ASSERT_EQ(UtilUnscramble(seed, area.data(), static_cast<uint16_t>(area.size())), STATUS_SUCCESS);
  EXPECT_EQ(area, Bytes(kGoldenA.begin() + 88, kGoldenA.end()));

  // A new record (the client module opened again) is asked about once more.
  ASSERT_EQ(Apply(BuildImage(kFixtureA)), STATUS_SUCCESS);
  ASSERT_EQ(ClientInfo(&first), STATUS_SUCCESS);
  EXPECT_EQ(World().server_version_queries, 2);
  EXPECT_EQ(first[44], 1);
}

TEST_F(ClientInfoTest, StringAreaStaysPlainForVersionZeroOrAFailedQuery) {
  struct Case {
    uint8_t version;
    Status status;
  };
  for (const Case& c : {Case{0, STATUS_SUCCESS}, Case{5, ERR_INVALID_REQUEST}}) {
    ResetWorld();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    OpenSession("PC#7");
    ASSERT_EQ(Apply(BuildImage(kFixtureA)), STATUS_SUCCESS);
    ASSERT_EQ(LoadWd(), STATUS_SUCCESS);
    World().server_version = c.version;
    World().server_version_status = c.status;
    Bytes record;
    ASSERT_EQ(ClientInfo(&record), STATUS_SUCCESS);
    EXPECT_EQ(record, kGoldenA);
    World().server_version = 5;
    World().server_version_status = STATUS_SUCCESS;
    ASSERT_EQ(ClientInfo(&record), STATUS_SUCCESS);
    EXPECT_EQ(record, kGoldenA);  // the question is asked at the record's first request only
    EXPECT_EQ(World().server_version_queries, 1);
    TearDown();
  }
}

TEST_F(ClientInfoTest, BufferOneByteShortGivesTheSizeNeeded) {
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  OpenSession("PC#7");
  Bytes record;
  EXPECT_EQ(ClientInfo(&record), ERR_NOT_OPEN);  // the client module was not opened yet
  ASSERT_EQ(Apply(BuildImage(kFixtureA)), STATUS_SUCCESS);
  uint16_t needed = 0;
  EXPECT_EQ(ClientInfo(&record, 133, &needed), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(needed, 134);
  EXPECT_EQ(record, Bytes(133, 0xEE));  // nothing written
  ASSERT_EQ(ClientInfo(&record, 134, &needed), STATUS_SUCCESS);
  EXPECT_EQ(needed, 134);
  EXPECT_EQ(record, kGoldenA);
}

// The stored logon values and the encryption level.
TEST_F(ClientInfoTest, StoredCredentialsFollowTheEncryptionLevel) {
  struct Case {
    const char* why;
    std::vector<std::string> server;
    Status expected;
    const char* user;      // the user name in the record ("" for none)
    const char* password;  // the password in the record ("" for none)
  };
  const Case cases[] = {
      {"no user, no password", {}, STATUS_SUCCESS, "", ""},
      {"a stored password at Basic", {"Password=00043cdc82dd"}, STATUS_SUCCESS, "", "abc"},
      {"a stored password at a stronger level is dropped",
       {"Password=00043cdc82dd", "EncryptionLevelSession=RC5 (128 bit)"},
       ERR_STORED_CREDENTIALS,
       "",
       ""},
      {"unless AutoLogonAllowed",
       {"Password=00043cdc82dd", "EncryptionLevelSession=RC5 (128 bit)", "AutoLogonAllowed=On"},
       STATUS_SUCCESS,
       "",
       "abc"},
      {"a clear password is not dropped",
       {"ClearPassword=plain", "EncryptionLevelSession=RC5 (128 bit)"},
       STATUS_SUCCESS,
       "",
       "plain"},
      {"a user name at a stronger level",
       {"Username=bob", "EncryptionLevelSession=RC5"},
       ERR_STORED_CREDENTIALS,
       "bob",
       ""},
      {"the level compares without case",
       {"Username=bob", "EncryptionLevelSession=BASIC", "Password=00043cdc82dd"},
       STATUS_SUCCESS,
       "bob",
       "abc"},
      {"Password before ClearPassword",
       {"Password=00043cdc82dd", "ClearPassword=other"},
       STATUS_SUCCESS,
       "",
       "abc"},
      {"a malformed Password sends none", {"Password=00043CDC82DD"}, STATUS_SUCCESS, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ResetWorld();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    OpenSession("PC");
    EXPECT_EQ(Apply(BuildImage({{"Farscope", {}}, {"Server", c.server}})), c.expected);
    // A refused stored logon leaves the settings unapplied, but a complete record.
    EXPECT_EQ(state()->state & kEngSettingsApplied,
              c.expected == STATUS_SUCCESS ? kEngSettingsApplied : 0);
    Bytes record;
    ASSERT_EQ(ClientInfo(&record), STATUS_SUCCESS);
    const uint16_t user = record[48] | (record[49] << 8);
    const uint16_t password = record[50] | (record[51] << 8);
    EXPECT_EQ(user == 0 ? std::string() : std::string(reinterpret_cast<char*>(&record[user])),
              c.user);
    EXPECT_EQ(
        password == 0 ? std::string() : std::string(reinterpret_cast<char*>(&record[password])),
        c.password);
    TearDown();
  }
}

TEST(ClientInfoEncoder, KeyboardTypeByteGivesTypeAndFunctionKeys) {
  struct Case {
    uint8_t fourth;
    uint8_t type;
    uint16_t function_keys;
  };
  const Case cases[] = {
      {0x81, 1, 525}, {0x82, 21, 512}, {0x83, 1, 269}, {0x84, 1, 13},   {0x85, 23, 512},
      {0x86, 2, 256}, {0x87, 23, 0},   {0x00, 0, 0},   {0x42, 0x42, 0}, {0x88, 0x88, 0},
  };
  for (const Case& c : cases) {
    EngClientInfoFields fields{};
    fields.keyboard_type_value = (uint32_t{c.fourth} << 24) | 0x00AB1234;
    uint8_t record[kClientInfoHeadSize];
    uint32_t length = 0;
    ASSERT_EQ(EngClientInfoEncode(fields, record, sizeof record, &length), STATUS_SUCCESS);
    EXPECT_EQ(length, kClientInfoHeadSize);
    EXPECT_EQ(record[80], 0x34);
    EXPECT_EQ(record[81], 0x12);
    EXPECT_EQ(record[82], c.type) << int{c.fourth};
    EXPECT_EQ(record[83], 0xAB);
    EXPECT_EQ(record[86] | (record[87] << 8), c.function_keys) << int{c.fourth};
  }
}

TEST(ClientInfoEncoder, RefusesShortBuffersAndOversizedRecords) {
  EngClientInfoFields fields{};
  fields.client_name = "PC";
  uint8_t record[100];
  std::memset(record, 0x77, sizeof record);
  uint32_t length = 0;
  EXPECT_EQ(EngClientInfoEncode(fields, record, 90, &length), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 91u);
  EXPECT_EQ(record[0], 0x77);
  EXPECT_EQ(EngClientInfoEncode(fields, record, 91, &length), STATUS_SUCCESS);
  const std::string huge(70000, 'x');
  fields.initial_program = huge.c_str();
  EXPECT_EQ(EngClientInfoEncode(fields, nullptr, 0, &length), ERR_INVALID_PARAMETER);
  // The scrambler marks an empty area too, and refuses a record shorter than its head.
  fields.initial_program = nullptr;
  fields.client_name = nullptr;
  ASSERT_EQ(EngClientInfoEncode(fields, record, 88, &length), STATUS_SUCCESS);
  EXPECT_EQ(EngClientInfoScramble(record, 88, 0x21), STATUS_SUCCESS);
  EXPECT_EQ(record[44], 1);
  EXPECT_EQ(record[45], 0x21);
  EXPECT_EQ(record[70], 88);
  EXPECT_EQ(record[72], 0);
  EXPECT_EQ(EngClientInfoScramble(record, 87, 0), ERR_INVALID_PARAMETER);
}

}  // namespace
