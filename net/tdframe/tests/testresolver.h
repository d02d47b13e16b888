// A name-resolver module for the framework's tests: its answers are set by the test, and it
// counts what the transport called.
#pragma once

#include <cstdint>

#include "engine/status.h"
#include "machine/overlay.h"
#include "net/resolver.h"

struct TestResolverScript {
  Status open_result;
  Status resolve_result;
  Status error_text_result;
  uint8_t address[4];      // written on success
  const char* error_text;  // NrGetErrorText's text
  const char* error_name;  // and name
};

struct TestResolverCalls {
  int loads, opens, resolves, error_texts, closes, unloads;
  NrOpenParams open;       // what NrOpen was given
  char name[kNrNameSize];  // the name NrResolveName was asked
  char client_name[kNrClientNameSize];
  uint16_t error_code;  // the code NrGetErrorText was asked for
};

TestResolverScript& TestResolverAnswers();
TestResolverCalls& TestResolverCallCounts();
const machine::ModuleDescriptor* TestResolverModule();
