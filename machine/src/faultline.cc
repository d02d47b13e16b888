/*
 * Delays, drops, damages, repeats and reorders runs of bytes according to settings read from text.
 * Push gathers bytes with the same timestamp into an open burst; once time moves on or the burst
 * is full, EndBurst decides its fate and Schedule queues it by release time. Take hands over what
 * is due, and Drain empties the queue at once. Time comes from the callers and chance from a
 * seeded generator, so the same calls with the same settings and stream give the same result.
 */
#include "machine/faultline.h"

#include <algorithm>
#include <cstdlib>

namespace machine {

namespace {

bool ParseNumber(const std::string& text, uint64_t max, uint64_t* value) {
  // Twelve digits stay below 10^12, so the 64-bit sum can't overflow before it is compared with
  // max.
  if (text.empty() || text.size() > 12) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > max) return false;
  *value = v;
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

}  // namespace

// Words are applied to a local copy that is stored after the whole text has parsed, so an error
// leaves *faults untouched. Empty text gives the defaults, and a repeated key takes its last
// value.
bool ParseLineFaults(const std::string& text, LineFaults* faults, std::string* error) {
  LineFaults f;
  auto fail = [error](const std::string& word) {
    if (error != nullptr) *error = "bad line fault \"" + word + "\"";
    return false;
  };
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
    if (j == i) break;
    const std::string word = text.substr(i, j - i);
    i = j;
    const size_t eq = word.find('=');
    const std::string key = Lower(word.substr(0, eq));
    const std::string value = eq == std::string::npos ? "" : Lower(word.substr(eq + 1));
    uint64_t n = 0;
    // Takes no value: "strip7=1" matches nothing below and is refused.
    if (key == "strip7" && eq == std::string::npos) {
      f.strip7 = true;
      continue;
    }
    if (eq == std::string::npos) return fail(word);
    uint8_t* percent = key == "drop"        ? &f.drop
                       : key == "duplicate" ? &f.duplicate
                       : key == "reorder"   ? &f.reorder
                       : key == "truncate"  ? &f.truncate
                       : key == "corrupt"   ? &f.corrupt
                                            : nullptr;
    uint32_t* ms = key == "delay"        ? &f.delay_ms
                   : key == "jitter"     ? &f.jitter_ms
                   : key == "reorder_ms" ? &f.reorder_ms
                                         : nullptr;
    if (percent != nullptr) {
      if (!ParseNumber(value, 100, &n)) return fail(word);
      *percent = static_cast<uint8_t>(n);
    } else if (ms != nullptr) {
      if (!ParseNumber(value, 86400000, &n)) return fail(word);
      *ms = static_cast<uint32_t>(n);
    } else if (key == "seed") {
      if (!ParseNumber(value, 0xFFFFFFFF, &n)) return fail(word);
      f.seed = static_cast<uint32_t>(n);
    } else if (key == "silent") {
      // "silent=5000+2000" is silent from 5000 ms up to but not including 7000. Without the plus
      // the length stays 0, which Silent reads as no end, so an explicit "+0" is refused.
      const size_t plus = value.find('+');
      uint64_t at = 0, length = 0;
      if (!ParseNumber(value.substr(0, plus), uint64_t{1} << 40, &at)) return fail(word);
      if (plus != std::string::npos &&
          (!ParseNumber(value.substr(plus + 1), uint64_t{1} << 40, &length) || length == 0)) {
        return fail(word);
      }
      f.silent = true;
      f.silent_at_ms = at;
      f.silent_for_ms = length;
    } else if (key == "direction") {
      if (value != "both" && value != "rx" && value != "tx") return fail(word);
      f.rx = value != "tx";
      f.tx = value != "rx";
    } else {
      return fail(word);
    }
  }
  *faults = f;
  return true;
}

// The stream number is mixed in so that lines sharing a seed get different sequences.
FaultLine::FaultLine(const LineFaults& faults, uint32_t stream)
    : faults_(faults), state_((uint64_t{faults.seed} << 32) ^ (uint64_t{stream} * 0x9E3779B9u)) {}

// splitmix64: small, fast and the same on every platform, so a seed means the same faults
// everywhere.
uint32_t FaultLine::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

// A percentage of 0 draws no number, so enabling a fault shifts the draws that follow. At 100 the
// test holds for every remainder, 0 to 99.
bool FaultLine::Chance(uint8_t percent) {
  return percent != 0 && Next() % 100 < percent;
}

bool FaultLine::Silent(uint64_t now_ms) const {
  if (!faults_.silent || now_ms < faults_.silent_at_ms) return false;
  return faults_.silent_for_ms == 0 || now_ms - faults_.silent_at_ms < faults_.silent_for_ms;
}

void FaultLine::Push(const uint8_t* data, size_t count, uint64_t now_ms) {
  while (count > 0) {
    // A full burst is closed before the room is computed, so n is at least 1 and the loop
    // advances.
    if (!open_.empty() && (now_ms != open_ms_ || open_.size() >= kFaultBurstMax)) {
      EndBurst();
    }
    open_ms_ = now_ms;
    const size_t n = std::min(count, kFaultBurstMax - open_.size());
    open_.insert(open_.end(), data, data + n);
    held_ += n;
    data += n;
    count -= n;
  }
}

void FaultLine::Schedule(std::vector<uint8_t> bytes, uint64_t release_ms) {
  held_ += bytes.size();
  // upper_bound places a burst behind those with the same release time, which keeps their order.
  auto at = std::upper_bound(waiting_.begin(), waiting_.end(), release_ms,
                             [](uint64_t t, const Burst& b) { return t < b.release_ms; });
  waiting_.insert(at, Burst{release_ms, std::move(bytes)});
}

void FaultLine::EndBurst() {
  if (open_.empty()) return;
  std::vector<uint8_t> bytes;
  bytes.swap(open_);
  // The bytes leave the held count here, and Schedule adds back each copy that is queued; lost
  // bytes need no further accounting.
  held_ -= bytes.size();
  ++counts_.bursts;
  if (Silent(open_ms_)) {
    ++counts_.silenced;
    return;
  }
  if (Chance(faults_.drop)) {
    ++counts_.dropped;
    return;
  }
  if (faults_.strip7) {
    for (uint8_t& b : bytes) b &= 0x7F;
  }
  if (Chance(faults_.truncate)) {
    ++counts_.truncated;
    // The new length runs from 0 to one less than the old, so at least one byte is lost; an empty
    // burst isn't queued.
    bytes.resize(Next() % bytes.size());
    if (bytes.empty()) return;
  }
  if (Chance(faults_.corrupt)) {
    ++counts_.corrupted;
    // Flips one bit of one byte. This follows strip7, so bit 7 can be set again.
    bytes[Next() % bytes.size()] ^= static_cast<uint8_t>(1u << (Next() % 8));
  }
  uint64_t release = open_ms_ + faults_.delay_ms;
  // A jitter of 20 adds 0 to 20 ms; the addition is done in 64 bits so that the largest setting
  // can't wrap to zero.
  if (faults_.jitter_ms != 0) release += Next() % (uint64_t{faults_.jitter_ms} + 1);
  if (Chance(faults_.reorder)) {
    ++counts_.reordered;
    // Reordering is just extra delay: later bursts overtake this one if their release comes
    // sooner.
    release += faults_.reorder_ms;
  }
  if (Chance(faults_.duplicate)) {
    ++counts_.duplicated;
    Schedule(bytes, release);
  }
  Schedule(std::move(bytes), release);
}

size_t FaultLine::Take(uint64_t now_ms, std::vector<uint8_t>* out, size_t limit) {
  // A burst stamped with the current time stays open, since more bytes may still arrive for it.
  if (!open_.empty() && open_ms_ < now_ms) EndBurst();
  size_t taken = 0;
  while (!waiting_.empty() && waiting_.front().release_ms <= now_ms) {
    Burst& b = waiting_.front();
    // Silence is tested again at release, so a burst delayed into the silent period is lost too.
    if (Silent(b.release_ms)) {
      ++counts_.silenced;
    } else {
      // Bursts are handed over whole, and limit counts what out already holds. One that doesn't
      // fit waits for a later call, and those behind it wait too.
      if (out->size() + b.bytes.size() > limit) break;
      out->insert(out->end(), b.bytes.begin(), b.bytes.end());
      taken += b.bytes.size();
    }
    held_ -= b.bytes.size();
    waiting_.pop_front();
  }
  return taken;
}

// Ignores release times and the silent period for queued bursts, but the open one still goes
// through its faults first.
void FaultLine::Drain(std::vector<uint8_t>* out) {
  EndBurst();
  for (const Burst& b : waiting_) out->insert(out->end(), b.bytes.begin(), b.bytes.end());
  waiting_.clear();
  held_ = 0;
}

}  // namespace machine
