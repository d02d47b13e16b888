// What the protocol-driver tests share: a fake driver below (it records every call and answers
// as the test sets), a fake layer above (a pool of output buffers in host memory, and what comes
// back up), and the stack's link through which a test calls the driver under test as the engine
// and the WinStation driver do.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/drvinfo.h"
#include "engine/sesscore.h"
#include "engine/vntmodule.h"
#include "pd/pdframe.h"
#include "pd/stack.h"

// The driver below: a transport as far as the layer above can tell.
class FakeLower {
 public:
  FakeLower();
  FakeLower(const FakeLower&) = delete;
  FakeLower& operator=(const FakeLower&) = delete;

  // The stack's link with only this driver in it.
  ModuleLink* link() { return &link_; }

  // Answers.
  PdBufferParams params{512, 6, 6};
  Status buffer_params_status = STATUS_SUCCESS;
  std::deque<Status> polls;  // returned in turn, then `idle`
  Status idle = ENG_EVENT_IDLE;
  std::map<uint16_t, Status> set_results;  // by class; 0 for the others
  std::map<uint16_t, Status> query_results;
  Status write_result = STATUS_SUCCESS;
  bool complete_writes = true;  // a written buffer is sent at once and handed back as done

  // What came down.
  std::vector<uint16_t> sets;         // set classes in order
  std::vector<uint16_t> queries;      // query classes in order
  std::vector<std::string> set_data;  // the data of each set request
  std::vector<OutBuf*> written;       // buffers in order (kept ones stay here)
  std::vector<std::string> frames;    // the bytes of each written buffer
  std::string wire;                   // every written byte in order
  int null_writes = 0;
  int polls_seen = 0;
  PdUpperBinding bound{};  // the last binding received

  // What goes up.
  Status Receive(const std::string& bytes);
  Status HandBackDone(OutBuf* buffer);
  Status HandBackError(OutBuf* buffer);

 private:
  static Status Poll(void* instance, void* argument);
  static Status Write(void* instance, void* argument);
  static Status Query(void* instance, void* argument);
  static Status Set(void* instance, void* argument);
  static Status Nothing(void* instance, void* argument);
  static const ModuleProc kProcs[kPdProcCount];
  ModuleLink link_{};
};

// The layer above: the WinStation driver's side of the binding.
class FakeUpper {
 public:
  // `buffers` buffers of `length` bytes, taken with the stack's header and trailer reserves.
  FakeUpper(uint16_t length, uint16_t header, uint16_t trailer, int buffers = 8);
  FakeUpper(const FakeUpper&) = delete;
  FakeUpper& operator=(const FakeUpper&) = delete;

  PdUpperBinding* binding() { return &binding_; }
  // A free buffer holding `bytes`, with `flags` (nullptr when all are out).
  OutBuf* Take(const std::string& bytes, uint16_t flags = kOutBufCompressible);
  int free_buffers() const { return static_cast<int>(free_.size()); }
  bool Owns(const OutBuf* buffer) const;

  uint8_t protocol_version = 1;  // the answer to query class 0
  Status receive_result = STATUS_SUCCESS;
  std::vector<OutBuf*> errors;        // handed back not sent
  std::vector<OutBuf*> done;          // handed back sent
  std::vector<std::string> received;  // each block in order
  std::vector<uint16_t> notified;

 private:
  static Status Alloc(void* owner, OutBuf** out);
  static Status Error(void* owner, OutBuf* buffer);
  static Status Done(void* owner, OutBuf* buffer);
  static Status Receive(void* owner, const uint8_t* data, uint16_t length);
  static Status Notify(void* owner, uint16_t code, void* pointer, uint16_t word);
  static Status Query(void* owner, uint16_t info_class, void* buffer, uint16_t size);
  void Back(OutBuf* buffer);

  uint16_t length_, header_, trailer_;
  std::vector<std::unique_ptr<uint8_t[]>> memory_;
  std::vector<std::unique_ptr<OutBuf>> buffers_;
  std::vector<OutBuf*> free_;
  PdUpperBinding binding_{};
};

// Calls through the stack's link, as the engine and the WinStation driver do.
class PdStackCalls {
 public:
  explicit PdStackCalls(ModuleLink* link) : link_(link) {}
  Status Call(uint16_t procedure, void* argument);
  Status Open(PdOpenParams* params);
  Status Close();
  Status Bind(PdUpperBinding* binding);
  Status Set(uint16_t info_class, void* buffer = nullptr, uint16_t size = 0);
  Status Query(uint16_t info_class, void* buffer, uint16_t size);
  Status Poll(uint32_t now = 0);
  Status Write(OutBuf* buffer);
  Status Unload();

 private:
  ModuleLink* link_;
};

// The bytes of a buffer's current contents.
std::string Contents(const OutBuf* buffer);
