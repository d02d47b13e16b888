// Test helpers: a scenario parsed from text, a session driven in-process with a clock the test
// sets, and the client's side of the start-up written byte by byte from the protocol's tables.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pd/framing.h"
#include "testserver/scenario.h"
#include "testserver/session.h"

using Bytes = std::vector<uint8_t>;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

inline void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The client's detect string: 7F 7F 'Z' 'R' 'A' 00.
inline Bytes ClientDetect() {
  return {0x7F, 0x7F, 0x5A, 0x52, 0x41, 0x00};
}
// WDCMD_MODULE_INFO: 01, 16-bit length, the record.
inline Bytes ModuleInfo(const Bytes& record) {
  Bytes b(3 + record.size());
  b[0] = 0x01;
  b[1] = static_cast<uint8_t>(record.size());
  b[2] = static_cast<uint8_t>(record.size() >> 8);
  std::copy(record.begin(), record.end(), b.begin() + 3);
  return b;
}
inline Bytes Confirm() {
  return {0x04, 0x00, 0x00};
}

// A 36-byte module head: length, still to come, class, versions, file name (13 bytes), host name
// (9 bytes), file time, date, size; `extra` bytes of the module's own data follow (zero).
inline Bytes ModuleHead(uint8_t remaining, uint8_t module_class, const char* file, uint16_t extra) {
  Bytes b(36 + extra, 0);
  Put16(b, 0, static_cast<uint16_t>(b.size()));
  b[2] = remaining;
  b[3] = module_class;
  b[4] = 1;
  b[5] = 1;
  for (size_t i = 0; file[i] != '\0' && i < 12; ++i) b[6 + i] = static_cast<uint8_t>(file[i]);
  Put16(b, 28, 0x6000);  // 12:00:00
  Put16(b, 30, 0x5995);  // 2024-12-21
  b[32] = 0x00;
  b[33] = 0x10;  // 4096 bytes
  return b;
}

// WSDRV's record (class 2, versions 1 and 8, "WDZRA") with one video-mode row (80 x 25) and one
// channel row (VNTSCRN 0): 82 + 12 + 10 bytes, laid out by hand from the record's table.
inline Bytes WdRecord(uint8_t remaining, uint8_t c2s_power, uint8_t s2c_power,
                      uint16_t buffer_length = 2048) {
  Bytes b(104, 0);
  Put16(b, 0, 104);
  b[2] = remaining;
  b[3] = 2;
  b[4] = 1;
  b[5] = 8;
  memcpy(&b[6], "WSDRV.DDL", 9);
  memcpy(&b[19], "WDZRA", 5);
  b[36] = 0x78, b[37] = 0x56, b[38] = 0x34, b[39] = 0x12;  // volume serial
  b[48] = 0x02;                                            // mouse present
  Put16(b, 52, 1);                                         // video rows
  Put16(b, 54, 82);
  Put16(b, 56, buffer_length);
  Put16(b, 58, 5);
  Put16(b, 60, 6);
  b[62] = b[63] = b[64] = b[65] = 0xFF;
  Put16(b, 66, 1);   // client type
  Put16(b, 72, 1);   // channel rows
  Put16(b, 74, 94);  // offset of the channel rows
  b[76] = c2s_power;
  b[77] = s2c_power;
  Put16(b, 78, 4096);
  // Video-mode row: id 1, 80 x 25, 640 x 200 pixels, cell 8 x 8.
  Put16(b, 82, 1);
  Put16(b, 84, 80);
  Put16(b, 86, 25);
  Put16(b, 88, 640);
  Put16(b, 90, 200);
  b[92] = 8;
  b[93] = 8;
  // Channel row: "VNTSCRN" in an 8-byte field, number 0.
  memcpy(&b[94], "VNTSCRN", 7);
  Put16(b, 102, 0);
  return b;
}

// `payload` in one frame, as the client's framing driver sends it.
inline Bytes Frame(const Bytes& payload) {
  Bytes out;
  FramingEncode(
      payload.data(), static_cast<uint16_t>(payload.size()),
      [](void* owner, const uint8_t* bytes, uint16_t n) {
        static_cast<Bytes*>(owner)->insert(static_cast<Bytes*>(owner)->end(), bytes, bytes + n);
        return Status{STATUS_SUCCESS};
      },
      &out);
  return out;
}

// A session with its scenario and everything it logged and wrote.
struct Harness {
  std::unique_ptr<TsScenario> scenario = std::make_unique<TsScenario>();
  TsSession* session = nullptr;
  std::vector<std::string> log;
  std::vector<uint32_t> write_sizes;  // of every write taken
  uint64_t now = 1000;

  explicit Harness(const std::string& text, bool log_commands = false, bool framing = false,
                   bool reliable = false) {
    TsParseError error{};
    bool ok =
        TsScenarioParse(text.data(), static_cast<uint32_t>(text.size()), scenario.get(), &error);
    EXPECT_TRUE(ok) << "line " << error.line << ": " << error.message;
    TsSessionOptions options{};
    options.log = [](void* context, const char* line) {
      static_cast<Harness*>(context)->log.push_back(line);
    };
    options.log_context = this;
    options.log_commands = log_commands;
    options.framing = framing;
    options.reliable = reliable;
    session = TsSessionCreate(scenario.get(), &options);
  }
  ~Harness() { TsSessionDestroy(session); }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  void Start() { TsSessionStart(session, now); }
  void Send(const Bytes& bytes) {
    TsSessionReceive(session, bytes.data(), static_cast<uint32_t>(bytes.size()), now);
  }
  void Advance(uint64_t ms) {
    now += ms;
    TsSessionAdvance(session, now);
  }
  // Takes every queued write (and lets steps blocked by a full queue go on).
  Bytes Take() {
    Bytes out;
    for (int round = 0; round < 100000; ++round) {
      const uint8_t* data = nullptr;
      uint32_t length = 0;
      if (!TsSessionPeekWrite(session, &data, &length)) {
        TsSessionAdvance(session, now);
        if (!TsSessionPeekWrite(session, &data, &length)) break;
      }
      out.insert(out.end(), data, data + length);
      write_sizes.push_back(length);
      TsSessionWriteDone(session, length);
    }
    return out;
  }
  const TsReport& Report() const { return *TsSessionReport(session); }
  bool Logged(const std::string& part) const {
    for (const std::string& line : log) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  std::string LogText() const {
    std::string all;
    for (const std::string& line : log) all += line + "\n";
    return all;
  }
  // The client's side of a plain start: detect string, WSDRV's record (offering `c2s` and
  // `s2c`) as the last module, confirmation. Returns what the server sent during it.
  Bytes Handshake(uint8_t c2s = 0, uint8_t s2c = 0) {
    Start();
    Bytes out = Take();
    Send(ClientDetect());
    Bytes more = Take();
    out.insert(out.end(), more.begin(), more.end());
    Send(ModuleInfo(WdRecord(0, c2s, s2c)));
    more = Take();
    out.insert(out.end(), more.begin(), more.end());
    Send(Confirm());
    return out;
  }
};
