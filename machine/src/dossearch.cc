// DOS directory search: find-first collects the matching entries of a directory into a search
// slot, and find-next hands them out through the state kept in the caller's find record.
#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dosfile_internal.h"

namespace machine {

namespace {

bool HasWildcards(const std::string& name) {
  return name.find_first_of("?*") != std::string::npos;
}

// The 11-character blank-padded FCB form of a name or pattern; '*' fills the rest of its field
// with '?'.
void ToFcb(const std::string& name, char out[11]) {
  // Blanks go in first so that short fields and a missing extension come out padded: "A.C" becomes
  // A, seven blanks, C, two blanks.
  memset(out, ' ', 11);
  size_t i = 0;
  // The bound is the name's length and not pos, so characters past the eighth are read and dropped
  // until the dot is reached.
  for (int pos = 0; i < name.size() && name[i] != '.'; ++i) {
    if (name[i] == '*') {
      while (pos < 8) out[pos++] = '?';
    } else if (pos < 8) {
      out[pos++] = name[i];
    }
  }
  if (i < name.size() && name[i] == '.') ++i;
  for (int pos = 8; i < name.size(); ++i) {
    if (name[i] == '*') {
      while (pos < 11) out[pos++] = '?';
    } else if (pos < 11) {
      out[pos++] = name[i];
    }
  }
}

// '?' matches any character, and so also the blanks that stand for nothing at the end.
bool FcbMatch(const char pattern[11], const char name[11]) {
  // "A?.TXT" matches A.TXT and AB.TXT; for ABC.TXT the pattern's blank at index 2 meets the C and
  // fails.
  for (int i = 0; i < 11; ++i) {
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  }
  return true;
}

// Byte offsets in the record's reserved area. The pattern takes bytes 1 to 11 and the last four
// fields two bytes each. The check word has to stay last, because CheckWord covers the bytes below
// it.
constexpr int kRecDrive = 0, kRecPattern = 1, kRecAttributes = 12, kRecSlot = 13, kRecNext = 15,
              kRecGeneration = 17, kRecCheck = 19;

// The words sit at odd offsets, so they are read and written a byte at a time, low byte first.
uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Hashes the 19 bytes before the check word and folds the result to 16 bits. After a change to any
// of them the word has to be stored again, or FindNext rejects the record.
uint16_t CheckWord(const uint8_t* reserved) {
  uint32_t h = 2166136261u;
  for (int i = 0; i < kRecCheck; ++i) h = (h ^ reserved[i]) * 16777619u;
  return static_cast<uint16_t>((h >> 16) ^ h ^ 0x5A3C);
}

}  // namespace

void DosFiles::Impl::FillFound(const std::string& dos_name, const struct stat& st,
                               FoundEntry* e) const {
  // The zero fill ends names shorter than 12 characters; FindNext puts the terminator after a full
  // one.
  memset(e, 0, sizeof(*e));
  memcpy(e->name, dos_name.data(), dos_name.size() < 12 ? dos_name.size() : 12);
  e->attributes = Attributes(st);
  // Larger host files are reported as kMaxPosition, since a plain cast to 32 bits would drop the
  // high part and show a small size.
  e->size = S_ISDIR(st.st_mode) ? 0
                                : (st.st_size > static_cast<off_t>(kMaxPosition)
                                       ? kMaxPosition
                                       : static_cast<uint32_t>(st.st_size));
  TimeWords(st.st_mtime, &e->date, &e->time);
}

// Adds slots up to kSearchSlots, then takes over the one used longest ago. The old search's record
// still names that index, but the new generation makes its FindNext fail.
SearchSlot* DosFiles::Impl::TakeSearchSlot(uint16_t* index) {
  size_t pick = searches.size();
  if (searches.size() < kSearchSlots) {
    searches.emplace_back();
  } else {
    pick = 0;
    for (size_t i = 1; i < searches.size(); ++i) {
      if (searches[i].last_use < searches[pick].last_use) pick = i;
    }
  }
  SearchSlot* s = &searches[pick];
  s->live = true;
  s->generation = next_generation++;
  if (next_generation == 0) next_generation = 1;
  s->last_use = ++use_counter;
  s->entries.clear();
  *index = static_cast<uint16_t>(pick);
  return s;
}

// The whole match list is built here and kept in a slot, so later changes in the host directory
// don't disturb a running search. A slot is taken after something has been found, so a search
// without matches pushes out no other.
uint16_t DosFiles::FindFirst(const char* pattern, uint16_t attributes, DosFindRecord* record) {
  if (record == nullptr) return Done(kDosErrInvalidFunction);
  memset(record, 0, sizeof(*record));
  DosPath p;
  uint16_t e = impl_->Parse(current_drive_, pattern, true, &p);
  if (e != kDosOk) return Done(e);
  const Drive& d = impl_->drives[p.drive];
  if (d.mapping.remote && remote_search_ != nullptr)
    remote_search_(remote_search_context_, p.drive);
  if (p.parts.empty()) return Done(kDosErrPathNotFound);  // a directory, no name to look for
  std::string dir;
  // All parts but the last are directories to walk; the last is the name or pattern.
  e = impl_->WalkDirectories(p.drive, p.parts, p.parts.size() - 1, &dir);
  if (e != kDosOk) return Done(e);
  const std::string& last = p.parts.back();
  std::vector<FoundEntry> found;
  // The volume bit takes this branch even when combined with other bits, so found stays empty and
  // the search ends with no more files.
  if (attributes & kAttrVolume) {
    // Only the volume label is looked for; the mapped drives have none.
  } else if (!HasWildcards(last) && DeviceFromName(last) != kDevNone) {
    FoundEntry fe = {};
    // Any extension is cut off, and size, date and time stay zero.
    std::string base = last.substr(0, last.find('.'));
    memcpy(fe.name, base.data(), base.size());
    fe.attributes = kAttrDevice;
    found.push_back(fe);
  } else {
    char fcb[11];
    ToFcb(last, fcb);
    // Hidden, system and directory entries need their bit in the request. An entry both hidden and
    // system is refused when just hidden was asked for; other bits don't filter.
    auto wanted = [&](uint8_t attr) {
      uint8_t special = attr & (kAttrHidden | kAttrSystem | kAttrDirectory);
      return (special & ~attributes) == 0;
    };
    struct stat dst;
    // A single part means the pattern lies in the root, which has no dot entries.
    if (p.parts.size() > 1 && (attributes & kAttrDirectory) && stat(dir.c_str(), &dst) == 0) {
      // "." and ".." carry the directory's own time, as DOS stamps both when it makes one.
      for (const char* dots : {".", ".."}) {
        // Filled by hand because ToFcb would take the first dot as the separator and turn "." into
        // eleven blanks.
        char name_fcb[11];
        memset(name_fcb, ' ', 11);
        memcpy(name_fcb, dots, strlen(dots));
        if (!FcbMatch(fcb, name_fcb)) continue;
        FoundEntry fe;
        impl_->FillFound(dots, dst, &fe);
        fe.attributes = kAttrDirectory;
        found.push_back(fe);
      }
    }
    // The visible names in DOS order (sorted), each from its first host spelling.
    std::map<std::string, std::string> names;
    DIR* dp = opendir(dir.c_str());
    if (dp == nullptr) return Done(kDosErrPathNotFound);
    while (struct dirent* de = readdir(dp)) {
      std::string dos;
      if (!VisibleHostName(de->d_name, &dos)) continue;
      auto it = names.find(dos);
      if (it == names.end()) {
        // When two host names give one DOS name, the lower in byte order is kept, whatever order
        // readdir returns them in.
        names.emplace(dos, de->d_name);
      } else if (it->second.compare(de->d_name) > 0) {
        it->second = de->d_name;
      }
    }
    closedir(dp);
    for (const auto& [dos, host] : names) {
      // The position in the record is 16 bits. With 65535 entries the last index is 65534 and the
      // position after it 65535, which still fits.
      if (found.size() >= 0xFFFF) break;
      char name_fcb[11];
      ToFcb(dos, name_fcb);
      if (!FcbMatch(fcb, name_fcb)) continue;
      std::string real;
      struct stat st;
      // An entry that can't be resolved is left out and doesn't fail the search.
      if (!Impl::Resolve(d.root, Join(dir, host), &real, &st)) continue;
      FoundEntry fe;
      impl_->FillFound(dos, st, &fe);
      if (!wanted(fe.attributes)) continue;
      found.push_back(fe);
    }
  }
  if (found.empty()) return Done(kDosErrNoMoreFiles);
  uint16_t slot_index = 0;
  SearchSlot* slot = impl_->TakeSearchSlot(&slot_index);
  slot->drive = static_cast<uint8_t>(p.drive + 1);
  ToFcb(last, slot->pattern);
  slot->attributes = static_cast<uint8_t>(attributes);
  slot->entries = std::move(found);
  uint8_t* r = record->reserved;
  r[kRecDrive] = slot->drive;
  memcpy(r + kRecPattern, slot->pattern, 11);
  r[kRecAttributes] = slot->attributes;
  Put16(r + kRecSlot, slot_index);
  Put16(r + kRecNext, 0);
  Put16(r + kRecGeneration, slot->generation);
  // Stored last, as it covers the fields written above.
  Put16(r + kRecCheck, CheckWord(r));
  // Entry 0 is delivered through the same path as the others, which moves the position on to 1.
  return FindNext(record);
}

uint16_t DosFiles::FindNext(DosFindRecord* record) {
  if (record == nullptr) return Done(kDosErrNoMoreFiles);
  // The reserved bytes are the caller's memory: every field is checked before use.
  uint8_t* r = record->reserved;
  // Checked first, so that no field of a damaged or unfilled record is used as an index.
  if (Get16(r + kRecCheck) != CheckWord(r)) return Done(kDosErrNoMoreFiles);
  uint16_t slot_index = Get16(r + kRecSlot);
  uint16_t next = Get16(r + kRecNext);
  if (slot_index >= impl_->searches.size()) return Done(kDosErrNoMoreFiles);
  SearchSlot& s = impl_->searches[slot_index];
  // The generation tells this search from a later one that took over the same slot.
  if (!s.live || s.generation != Get16(r + kRecGeneration) || s.drive != r[kRecDrive] ||
      s.attributes != r[kRecAttributes] || memcmp(s.pattern, r + kRecPattern, 11) != 0) {
    return Done(kDosErrNoMoreFiles);
  }
  // The record is left as it is, so further calls at the end give the same answer.
  if (next >= s.entries.size()) return Done(kDosErrNoMoreFiles);
  const FoundEntry& fe = s.entries[next];
  // Keeps a search in progress from being the next slot reused.
  s.last_use = ++impl_->use_counter;
  record->attributes = fe.attributes;
  record->time = fe.time;
  record->date = fe.date;
  record->size = fe.size;
  memcpy(record->name, fe.name, sizeof(record->name));
  record->name[12] = '\0';
  // The position lives in the caller's record and not in the slot, so a copy of the record goes on
  // from its own place.
  Put16(r + kRecNext, static_cast<uint16_t>(next + 1));
  Put16(r + kRecCheck, CheckWord(r));
  return Done(kDosOk);
}

}  // namespace machine
