// Scenarios of the test server: what one session with a client does, as data. A scenario is a
// text file of lines (the format is described in peers/testserver/README-format.md): settings
// first, then steps run one after the other. The parser turns the text into a TsScenario, a
// flat table of steps with their arguments and one pool for their byte data.
//
// The text is outside input: every line, token, number and data length is checked against the
// limits below, and a bad line is reported with its line number instead of being guessed at.
#pragma once

#include <cstdint>

// Limits of one scenario.
inline constexpr uint32_t kTsMaxScenarioText = 1024 * 1024;  // bytes of a scenario file
inline constexpr uint32_t kTsMaxLineLength = 4096;           // characters of one line
inline constexpr uint32_t kTsMaxSteps = 4096;
inline constexpr uint32_t kTsMaxData = 256 * 1024;  // bytes of all steps' data together
inline constexpr uint32_t kTsMaxPdRecords = 8;
inline constexpr uint32_t kTsMaxPdRecordData = 1024;
inline constexpr uint32_t kTsMaxHostName = 64;
inline constexpr uint32_t kTsMaxFloodCount = 1000000;
inline constexpr uint32_t kTsMaxExpectText = 260;                // characters of an expected string
inline constexpr uint32_t kTsMaxRandomBytes = 64 * 1024 * 1024;  // bytes of one vc-random step
inline constexpr uint32_t kTsRandomWriteDefault = 1024;          // its largest write by default

// Stages of the start-up handshake, in order; `handshake STAGE` runs up to one of them.
enum TsStage : uint8_t {
  kTsStageNone = 0,
  kTsStageDetectSent = 1,      // the server's detect string is out
  kTsStageClientDetected = 2,  // the client's detect string arrived
  kTsStageRequestSent = 3,     // WDCMD_INIT_REQUEST is out
  kTsStageModulesDone = 4,     // the client's last WDCMD_MODULE_INFO arrived
  kTsStageResponseSent = 5,    // the WDCMD_INIT_RESPONSE records are out
  kTsStageConfirmed = 6,       // the client's WDCMD_INIT_CONFIRM arrived
};

enum TsStepKind : uint8_t {
  kTsStepHandshake = 1,  // a: target stage (TsStage)
  // Server commands. Fields per kind are listed in TsStep.
  kTsStepClearScreen,   // a: attribute
  kTsStepClearLineEnd,  // a: row, b: column, c: attribute
  kTsStepText,          // a: row, b: column, c: attribute, data: the text
  kTsStepPrint,         // data: the text (at the cursor)
  kTsStepCursor,        // a: row, b: column
  kTsStepCursorRow,     // a: row
  kTsStepCursorColumn,  // a: column
  kTsStepCursorSize,    // a: percent
  kTsStepAttribute,     // a: attribute
  kTsStepRepeat,        // a: count, b: row, c: column, d: character, e: attribute
  kTsStepScrollScreen,  // a: attribute
  kTsStepScrollRect,    // code: 23..26; a..g: top, left, bottom, right, character, attribute, count
  kTsStepScroll,        // code: 27..2A
  kTsStepScrollCount,   // code: 2B..2E; a: count
  kTsStepVideoMode,     // a: index
  kTsStepGraphicsMode,  // data: the unused bytes
  kTsStepTextMode,      // data: the unused bytes
  kTsStepBeep,          // a: frequency, b: duration in ms
  kTsStepPointerPosition,  // a: x, b: y
  kTsStepPointerVisible,   // a: 0 or 1 (or any byte)
  kTsStepVcWrite,          // a: channel, data: the channel data
  kTsStepVcControl,        // a: channel, b: value
  kTsStepVcCredit,         // a: channel, b: count
  kTsStepNamedData,        // name, data
  kTsStepOutputStopped,
  kTsStepAnswerMode,
  // ORD_MODE on the display channel from the display driver's current-mode area, with the
  // resolution a, b (0, 0: the driver's current one) taken from its capability list.
  kTsStepDisplayMode,
  kTsStepRaw,        // data: bytes sent as they are (one write)
  kTsStepTerminate,  // WDCMD_TERMINATE code 1, then the client's acknowledgement when it sends one
  // a: channel, b: bytes, c: seed, d: the largest write: seeded random data as channel writes
  kTsStepVcRandom,
  // The encryption driver's exchanges (the init response named its type).
  kTsStepCipherOpen,   // opens the key exchange, then waits for the client's key answer
  kTsStepCipherCheck,  // a: 6 off or 7 permanent: sends that check, then waits for the answer
  // Waits.
  kTsStepWaitTime,  // a: milliseconds
  kTsStepWaitKey,   // a: scan code, or kTsAnyKey
  kTsStepWaitMouse,
  kTsStepWaitStop,       // the client's WDCMD_OUTPUT_STOP_REQUEST
  kTsStepWaitResume,     // the client's WDCMD_OUTPUT_RESUME
  kTsStepWaitFlag,       // the client's WDCMD_SET_CLIENT_FLAG
  kTsStepWaitTerminate,  // the client's WDCMD_TERMINATE code 1 (acknowledged; the session ends)
  kTsStepWaitVc,         // a: channel: a data packet of the client on it
  kTsStepEcho,           // a: the scan code that ends the echo
  kTsStepExpect,         // a: field (TsField); number b or data (a string); see TsStep
  // Fault modes.
  kTsStepSplit,     // a: 1 every later write goes out one byte at a time, 0 back to whole writes
  kTsStepOversize,  // a: bytes above the client's BufferLength
  kTsStepUnknown,   // a: code (60..255), b: count
  kTsStepSilence,   // send nothing more; the session ends when the client closes
  kTsStepReset,     // reset the connection
  kTsStepClose,     // close the connection without a terminate
};

inline constexpr uint32_t kTsAnyKey = 0xFFFFFFFFu;

// Fields a scenario can `expect` of what the client reported.
enum TsField : uint8_t {
  kTsFieldModules = 1,      // number of module records
  kTsFieldModule,           // text: file name; b: module class
  kTsFieldChannel,          // text: channel name; b: channel number
  kTsFieldCompressServer,   // 1 when the server's stream is compressed
  kTsFieldCompressClient,   // 1 when the client's stream is compressed
  kTsFieldCompressPackets,  // 1 when both directions are the compression driver's packets
  kTsFieldKeys,             // scan codes received so far
  kTsFieldMouse,            // mouse events received so far
  kTsFieldLockState,        // the last WDCMD_LOCK_KEY_STATE bits
  // The encryption driver: 1 once the client's key answer, off or permanent check answer came.
  kTsFieldCipherKey,
  kTsFieldCipherOff,
  kTsFieldCipherPermanent,
  // The client-information record.
  kTsFieldClientLength,
  kTsFieldClientVersionLow,
  kTsFieldClientVersionHigh,
  kTsFieldClientFlags,
  kTsFieldClientLayout,
  kTsFieldClientScrambled,
  kTsFieldClientDomain,
  kTsFieldClientUser,
  kTsFieldClientPassword,
  kTsFieldClientDirectory,
  kTsFieldClientWorkDirectory,
  kTsFieldClientProgram,
  kTsFieldClientName,
  kTsFieldClientLpt1,
  kTsFieldClientPort1,
  kTsFieldClientLpt2,
  kTsFieldClientPort2,
  kTsFieldClientLpt3,
  kTsFieldClientPort3,
  kTsFieldClientBuild,
  kTsFieldClientKeyboardTypeLow,
  kTsFieldClientKeyboardType,
  kTsFieldClientKeyboardTypeThird,
  kTsFieldClientFunctionKeys,
  // The WinStation driver's record.
  kTsFieldWdVersionLow,
  kTsFieldWdVersionHigh,
  kTsFieldWdFlags,
  kTsFieldWdVideoModes,
  kTsFieldWdChannels,
  kTsFieldWdBufferLength,
  kTsFieldWdOutBufsHost,
  kTsFieldWdOutBufs,
  kTsFieldWdClientType,
  kTsFieldWdClientToServerPower,
  kTsFieldWdServerToClientPower,
  kTsFieldWdWindow,
  kTsFieldWdVolumeSerial,
  // The display driver's record: the current mode's resolution and the number offered.
  kTsFieldDisplayWidth,
  kTsFieldDisplayHeight,
  kTsFieldDisplayModes,
};

// The name of a field as scenarios write it ("client.user"), or nullptr.
const char* TsFieldName(uint8_t field);
// Whether the field holds text (compared with a string) rather than a number.
bool TsFieldIsText(uint8_t field);

struct TsStep {
  uint8_t kind;     // TsStepKind
  uint8_t code;     // the command code of scroll steps
  uint32_t line;    // line of the scenario file (1-based)
  uint32_t repeat;  // how many times the step runs (flood); 1 normally
  uint32_t a, b, c, d, e, f, g;
  uint32_t data;         // offset of the step's bytes in TsScenario::data
  uint32_t data_length;  // byte count
  char name[9];          // named data: the name (a '*' is replaced by the repetition number)
};

struct TsPdRecord {
  uint8_t pd_type;
  uint32_t data;  // offset in TsScenario::data
  uint32_t data_length;
};

struct TsSettings {
  uint8_t protocol_version;  // sent in WDCMD_INIT_REQUEST
  uint8_t wd_version;        // the server's WinStation-driver version in the class 2 record
  bool has_host_name;
  char host_name[kTsMaxHostName + 1];
  bool feature;         // flag bit 0 of the class 2 record
  bool reducer;         // answer the client's reducer powers (compress both ways)
  bool auto_stop;       // answer each output stop request with WDCMD_OUTPUT_STOPPED at once
  bool repaint;         // on WDCMD_OUTPUT_RESUME, send the text screen again as drawn so far
  uint32_t timeout_ms;  // how long a wait step waits before the session fails
  uint32_t pd_count;
  TsPdRecord pd[kTsMaxPdRecords];
};

struct TsScenario {
  TsSettings settings;
  uint32_t step_count;
  TsStep steps[kTsMaxSteps];
  uint32_t data_length;
  uint8_t data[kTsMaxData];
};

struct TsParseError {
  uint32_t line;  // 0 when the text as a whole is refused
  char message[160];
};

// The seeded random stream of `vc-random` (xorshift32: x ^= x << 13, x ^= x >> 17, x ^= x << 5,
// from the state the seed gives; a seed of 0 is taken as 1). Each step of the generator gives
// one data byte, the top eight bits of the new state; the sizes of the writes come from a second
// generator seeded with the seed XOR 0x9E3779B9, each size 1 + (new state mod the largest write).
uint32_t TsRandomNext(uint32_t* state);
uint32_t TsRandomDataState(uint32_t seed);
uint32_t TsRandomSizeState(uint32_t seed);

// Parses `length` bytes of scenario text into `out` (which is overwritten). False with the line
// and the reason in `error` for the first bad line.
bool TsScenarioParse(const char* text, uint32_t length, TsScenario* out, TsParseError* error);

// Reads and parses a scenario file (at most kTsMaxScenarioText bytes).
bool TsScenarioLoad(const char* path, TsScenario* out, TsParseError* error);

// The settings a scenario has when it sets nothing.
void TsSettingsDefault(TsSettings* settings);
