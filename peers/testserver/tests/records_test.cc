// The start-up records byte for byte: what the server sends (detect string, init request, the
// class 2 and class 4 init-response records) against bytes written by hand from the protocol's
// tables, and what it reads out of hand-built client records (module heads, the
// client-information record with scrambled strings, WSDRV's video-mode and channel rows).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/clientinfo.h"
#include "harness.h"

namespace {

// The client-information record: 88-byte head, then "bob", "pw", "c:\fs", "PC1" scrambled with
// seed 0x11 (first byte XOR (0x11 OR 0xA5), every later one XOR the byte before XOR 0x11).
Bytes ClientRecord(uint8_t remaining) {
  Bytes b(88, 0);
  Put16(b, 0, 105);
  b[2] = remaining;
  b[3] = 0;  // MODCLASS_CLIENT
  b[4] = 1;
  b[5] = 4;
  b[36] = 0x04;  // DisableCtrlAltDel
  b[40] = 0x09;  // keyboard layout 0x00000409
  b[41] = 0x04;
  b[44] = 1;          // scrambled
  b[45] = 0x11;       // seed
  Put16(b, 46, 0);    // no domain
  Put16(b, 48, 88);   // user name
  Put16(b, 50, 92);   // password
  Put16(b, 52, 95);   // client directory
  Put16(b, 54, 0);    // no working directory
  Put16(b, 56, 0);    // no initial program
  b[58] = 1;          // Lpt1
  b[59] = 2;          // Port1
  b[62] = 3;          // Lpt3
  Put16(b, 66, 613);  // build
  Put16(b, 68, 101);  // client name
  Put16(b, 70, 88);   // scrambled area start
  Put16(b, 72, 17);   // and length
  Put16(b, 80, 0x1234);
  b[82] = 21;
  b[83] = 0x56;
  Put16(b, 86, 512);
  const Bytes area = {0xD7, 0xA9, 0xDA, 0xCB, 0xAA, 0xCC, 0xDD, 0xAF, 0x84,
                      0xC9, 0xBE, 0xDC, 0xCD, 0x8C, 0xDE, 0xFE, 0xEF};
  b.insert(b.end(), area.begin(), area.end());
  return b;
}

TEST(TestServerStartup, ServerSendsTheHandBuiltBytes) {
  Harness h("host-name \"TS\"\npd-record 12 \"AB\"\nhandshake\nsilence\n");
  h.Start();
  EXPECT_EQ(h.Take(), (Bytes{0x7F, 0x7F, 0x5A, 0x52, 0x41, 0x00})) << "detect string";
  h.Send(ClientDetect());
  EXPECT_EQ(h.Take(), (Bytes{0x00, 0x01, 0x00, 0x06})) << "init request, protocol version 6";
  h.Send(ModuleInfo(WdRecord(0, 11, 13)));
  // clang-format off
  const Bytes response = {
      // WDCMD_INIT_RESPONSE, 39 bytes: the class 2 record.
      0x02, 0x27, 0x00,
      0x27, 0x00,                       // +0 length 39
      0x01,                             // +2 one record still to come
      0x02,                             // +3 MODCLASS_WD
      0x00, 0x00,                       // +4, +5
      0x06,                             // +6 the server's WinStation-driver version
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // +7..+17
      0x24, 0x00,                       // +18 host name at offset 36
      0, 0, 0, 0,                       // +20..+23
      0x01,                             // +24 flags: the feature bit
      0x00,                             // +25
      0x0B,                             // +26 client-to-server power (the client's 11)
      0x0D,                             // +27 server-to-client power (the client's 13)
      0x00, 0x00,                       // +28 compressor parameter
      0, 0, 0, 0, 0, 0,                 // +30..+35
      'T', 'S', 0x00,                   // +36 host name
      // WDCMD_INIT_RESPONSE, 38 bytes: the class 4 record.
      0x02, 0x26, 0x00,
      0x26, 0x00,                       // +0 length 38
      0x00,                             // +2 none still to come
      0x04,                             // +3 MODCLASS_PD
      0, 0, 0, 0,                       // +4..+7
      0x0C,                             // +8 PD type 12
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // +9..+35
      'A', 'B',                         // +36 the driver's data
  };
  // clang-format on
  EXPECT_EQ(h.Take(), response);
  h.Send(Confirm());
  EXPECT_TRUE(h.Report().confirmed);
  EXPECT_TRUE(h.Report().compress_server);
  EXPECT_TRUE(h.Report().compress_client);
  EXPECT_FALSE(TsSessionEnded(h.session));
}

TEST(TestServerStartup, SettingsChangeTheRequestAndTheClassTwoRecord) {
  struct Case {
    const char* settings;
    Bytes request;
    uint8_t version, flags, c2s, s2c;
    bool host;
  };
  const Case cases[] = {
      // Protocol 4, no host name, feature off.
      {"protocol 4\nfeature off\n", {0x00, 0x01, 0x00, 0x04}, 6, 0x00, 11, 13, false},
      // A server of version 5 gives no powers: the client would not take them.
      {"wd-version 5\n", {0x00, 0x01, 0x00, 0x06}, 5, 0x01, 0, 0, false},
      {"reducer off\nhost-name \"H\"\n", {0x00, 0x01, 0x00, 0x06}, 6, 0x01, 0, 0, true},
  };
  for (const Case& c : cases) {
    Harness h(std::string(c.settings) + "handshake\nsilence\n");
    h.Start();
    h.Take();
    h.Send(ClientDetect());
    EXPECT_EQ(h.Take(), c.request) << c.settings;
    h.Send(ModuleInfo(WdRecord(0, 11, 13)));
    Bytes record(36, 0);
    record[0] = 36;
    record[3] = 0x02;
    record[6] = c.version;
    record[24] = c.flags;
    record[26] = c.c2s;
    record[27] = c.s2c;
    if (c.host) {
      record[0] = 38;
      record[18] = 36;
      record.push_back('H');
      record.push_back(0);
    }
    Bytes want = {0x02, static_cast<uint8_t>(record.size()), 0x00};
    want.insert(want.end(), record.begin(), record.end());
    EXPECT_EQ(h.Take(), want) << c.settings;
  }
}

TEST(TestServerStartup, ClientRecordsAreDecodedFieldByField) {
  Harness h("handshake\nsilence\n");
  h.Start();
  h.Take();
  h.Send(ClientDetect());
  h.Take();
  // The modules in the order WSDRV sends them: the last of the list first, 0 still to come last.
  Bytes pd = ModuleHead(2, 4, "FRAMER.DDL", 4);
  pd[36] = 9;  // PD type
  h.Send(Concat({ModuleInfo(pd), ModuleInfo(WdRecord(1, 11, 13)), ModuleInfo(ClientRecord(0))}));
  const TsReport& r = h.Report();
  ASSERT_EQ(r.module_count, 3u);
  EXPECT_EQ(r.modules[0].head.module_class, 4);
  EXPECT_STREQ(r.modules[0].head.file_name, "FRAMER.DDL");
  EXPECT_EQ(r.modules[0].head.remaining, 2);
  EXPECT_EQ(r.modules[0].head.file_time, 0x6000);
  EXPECT_EQ(r.modules[0].head.file_date, 0x5995);
  EXPECT_EQ(r.modules[0].head.file_size, 4096u);
  EXPECT_STREQ(r.modules[1].head.host_name, "WDZRA");
  EXPECT_EQ(r.modules[2].payload_length, 105);
  EXPECT_TRUE(h.Logged("PD type 9"));

  ASSERT_TRUE(r.has_client_info);
  const TsClientInfo& c = r.client_info;
  EXPECT_EQ(c.length, 105);
  EXPECT_EQ(c.version_low, 1);
  EXPECT_EQ(c.version_high, 4);
  EXPECT_EQ(c.flags, 0x04);
  EXPECT_EQ(c.keyboard_layout, 0x409u);
  EXPECT_EQ(c.scrambled, 1);
  EXPECT_EQ(c.seed, 0x11);
  EXPECT_STREQ(c.domain, "");
  EXPECT_STREQ(c.user_name, "bob");
  EXPECT_STREQ(c.password, "pw");
  EXPECT_STREQ(c.client_directory, "c:\\fs");
  EXPECT_STREQ(c.work_directory, "");
  EXPECT_STREQ(c.initial_program, "");
  EXPECT_STREQ(c.client_name, "PC1");
  EXPECT_EQ(c.ports[0], 1);
  EXPECT_EQ(c.ports[1], 2);
  EXPECT_EQ(c.ports[4], 3);
  EXPECT_EQ(c.build, 613);
  EXPECT_EQ(c.keyboard_type_low, 0x1234);
  EXPECT_EQ(c.keyboard_type, 21);
  EXPECT_EQ(c.keyboard_type_third, 0x56);
  EXPECT_EQ(c.function_keys, 512);

  ASSERT_TRUE(r.has_wd_info);
  const WdModuleInfo& w = r.wd_info;
  EXPECT_EQ(w.head.version_low, 1);
  EXPECT_EQ(w.head.version_high, 8);
  EXPECT_EQ(w.volume_serial, 0x12345678u);
  EXPECT_EQ(w.flags, 0x02u);
  EXPECT_EQ(w.buffer_length, 2048);
  EXPECT_EQ(w.out_buf_count_host, 5);
  EXPECT_EQ(w.out_buf_built, 6);
  EXPECT_EQ(w.client_type, 1);
  EXPECT_EQ(w.client_to_server_power, 11);
  EXPECT_EQ(w.server_to_client_power, 13);
  EXPECT_EQ(w.window, 4096);
  ASSERT_EQ(w.video_mode_count, 1);
  EXPECT_EQ(w.video_modes[0].columns, 80);
  EXPECT_EQ(w.video_modes[0].rows, 25);
  EXPECT_EQ(w.video_modes[0].horizontal_pixels, 640);
  EXPECT_EQ(w.video_modes[0].vertical_pixels, 200);
  EXPECT_EQ(w.video_modes[0].char_height, 8);
  ASSERT_EQ(w.channel_count, 1);
  EXPECT_STREQ(w.channels[0].name, "VNTSCRN");
  EXPECT_EQ(w.channels[0].number, 0);
  EXPECT_EQ(r.protocol_errors, 0u) << h.LogText();

  // Every field is in the log under its scenario name; the password only as its length.
  EXPECT_TRUE(h.Logged("client.user = \"bob\""));
  EXPECT_TRUE(h.Logged("client.directory = \"c:\\fs\""));
  EXPECT_TRUE(h.Logged("client.password = (2 characters)"));
  EXPECT_FALSE(h.Logged("\"pw\""));
  EXPECT_TRUE(h.Logged("wd.buffer-length = 2048"));
  EXPECT_TRUE(h.Logged("channel row 0: \"VNTSCRN\" 0"));
  EXPECT_TRUE(h.Logged("video mode row 0: id 0x1, 80 x 25"));
  EXPECT_TRUE(h.Logged("module information complete: 3 records"));
}

TEST(TestServerStartup, ExpectStepsCompareTheDecodedFields) {
  Harness h(
      "handshake\n"
      "expect client.user \"bob\"\n"
      "expect client.password \"pw\"\n"
      "expect client.name \"PC1\"\n"
      "expect client.keyboard-type 21\n"
      "expect wd.buffer-length 2048\n"
      "expect wd.server-to-client-power 0\n"
      "expect module \"wsdrv.ddl\" 2\n"
      "expect channel \"vntscrn\" 0\n"
      "expect modules 2\n"
      "expect compress.server 0\n"
      // Five that do not hold.
      "expect client.user \"alice\"\n"
      "expect client.password \"secret\"\n"
      "expect wd.window 512\n"
      "expect module \"TRCOM.DDL\" 5\n"
      "expect channel \"VNTSCRN\" 1\n"
      "silence\n");
  h.Start();
  h.Send(ClientDetect());
  h.Send(Concat({ModuleInfo(WdRecord(1, 0, 0)), ModuleInfo(ClientRecord(0))}));
  h.Send(Confirm());
  EXPECT_EQ(h.Report().expect_failures, 5u) << h.LogText();
  EXPECT_TRUE(h.Logged("expect failed at line 12: client.user is \"bob\", expected \"alice\""));
  EXPECT_TRUE(h.Logged("expect failed at line 13: client.password differs"));
  EXPECT_FALSE(h.Logged("secret"));
  EXPECT_TRUE(h.Logged("wd.window is 4096, expected 512"));
  EXPECT_TRUE(h.Logged("no module \"TRCOM.DDL\""));
  EXPECT_TRUE(h.Logged("channel \"VNTSCRN\" has number 0, expected 1"));
  TsSessionPeerClosed(h.session, h.now);
  EXPECT_TRUE(TsSessionEnded(h.session));
  EXPECT_FALSE(TsSessionSucceeded(h.session));  // the expectations failed
}

TEST(TestServerClientInfo, RecordsThatDoNotHoldTogetherAreRefused) {
  struct Case {
    const char* what;
    void (*mutate)(Bytes&);
    const char* reason;
  };
  const Case cases[] = {
      {"shorter than its head", [](Bytes& b) { b.resize(87); }, "88-byte head"},
      {"length field", [](Bytes& b) { Put16(b, 0, 104); }, "length field"},
      {"scramble mark 2", [](Bytes& b) { b[44] = 2; }, "scramble mark"},
      {"scrambled area past the end", [](Bytes& b) { Put16(b, 72, 18); }, "scrambled area"},
      {"scrambled area in the head", [](Bytes& b) { Put16(b, 70, 80); }, "scrambled area"},
      {"offset into the head", [](Bytes& b) { Put16(b, 48, 40); }, "outside the string area"},
      {"offset past the end", [](Bytes& b) { Put16(b, 68, 105); }, "outside the string area"},
      {"string without its NUL",
       [](Bytes& b) {
         b[44] = 0;  // a plain area whose last string lacks its NUL
         memcpy(&b[88], "bob\0pw\0c:\\fs\0PC1X", 17);
       },
       "runs past the end"},
  };
  for (const Case& c : cases) {
    Bytes record = ClientRecord(0);
    c.mutate(record);
    TsClientInfo info{};
    const char* reason = nullptr;
    EXPECT_FALSE(
        TsClientInfoDecode(record.data(), static_cast<uint16_t>(record.size()), &info, &reason))
        << c.what;
    ASSERT_NE(reason, nullptr) << c.what;
    EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << c.what << ": " << reason;
    EXPECT_STREQ(info.password, "") << c.what;
  }
  // A string of 261 characters is more than the server keeps.
  Bytes plain(88, 0);
  plain[3] = 0;
  Put16(plain, 48, 88);
  plain.insert(plain.end(), 261, 'u');
  plain.push_back(0);
  Put16(plain, 0, static_cast<uint16_t>(plain.size()));
  TsClientInfo info{};
  const char* reason = nullptr;
  EXPECT_FALSE(
      TsClientInfoDecode(plain.data(), static_cast<uint16_t>(plain.size()), &info, &reason));
  EXPECT_NE(std::string(reason).find("longer than"), std::string::npos);
}

TEST(TestServerClientInfo, ReadsWhatTheEnginesEncoderWrites) {
  // The engine's one encoder and scrambler, then the server's reading of it.
  EngClientInfoFields fields{};
  fields.flags = 0x05;
  fields.keyboard_layout = 0x0807;
  fields.keyboard_type_value = 0x84AB1234;
  for (uint8_t i = 0; i < 6; ++i) fields.ports[i] = static_cast<uint8_t>(i + 1);
  fields.domain = "DOM";
  fields.user_name = "user";
  fields.password = "abc";
  fields.client_directory = "c:\\farscope";
  fields.work_directory = "c:\\work";
  fields.initial_program = "notepad";
  fields.client_name = "CLIENT7";
  uint8_t record[512];
  uint32_t length = 0;
  ASSERT_EQ(EngClientInfoEncode(fields, record, sizeof record, &length), STATUS_SUCCESS);
  ASSERT_EQ(EngClientInfoScramble(record, length, 0x42), STATUS_SUCCESS);
  TsClientInfo info{};
  const char* reason = nullptr;
  ASSERT_TRUE(TsClientInfoDecode(record, static_cast<uint16_t>(length), &info, &reason)) << reason;
  EXPECT_EQ(info.scrambled, 1);
  EXPECT_EQ(info.seed, 0x42);
  EXPECT_EQ(info.flags, 0x05);
  EXPECT_EQ(info.keyboard_layout, 0x0807u);
  EXPECT_STREQ(info.domain, "DOM");
  EXPECT_STREQ(info.user_name, "user");
  EXPECT_STREQ(info.password, "abc");
  EXPECT_STREQ(info.client_directory, "c:\\farscope");
  EXPECT_STREQ(info.work_directory, "c:\\work");
  EXPECT_STREQ(info.initial_program, "notepad");
  EXPECT_STREQ(info.client_name, "CLIENT7");
  EXPECT_EQ(info.ports[5], 6);
  EXPECT_EQ(info.build, 613);
  EXPECT_EQ(info.keyboard_type_low, 0x1234);
  EXPECT_EQ(info.keyboard_type_third, 0xAB);
  EXPECT_EQ(info.keyboard_type, 1);  // fourth byte 0x84
  EXPECT_EQ(info.function_keys, 13);
}

}  // namespace
