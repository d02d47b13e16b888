// The INI writer of the configuration dialogs. UtilIniWrite only records a change; UtilIniCommit
// writes the whole file anew: the unchanged stretches of the old file are copied range by range
// (line ends made CR LF, a final end-of-file mark dropped), the changed sections are written out
// together at the place of the earliest of them, new sections are appended, and the result takes
// the old file's place through two twins: the temporary file (the name with the extension "tmp")
// and the old file kept under the extension "bak" until the new one is in place. A commit that
// fails at any step leaves the old file as it was and removes what it wrote.
//
// Section and key names are compared without regard to the case of ASCII letters. Every change
// is written as "key = value" lines under its "[section]" header; the comments and blank lines of
// a changed section are not carried over. Names and values that would change the file's
// structure are refused: a CR, LF or NUL anywhere, a ']' in a section name, a '=' in a key or a
// key that begins with '[' or ';'.
//
// One writer per module: IniWriterAttach gives it its state and tables. Order of use: any number
// of writes for one file, then its commit (or IniWriterDiscard), before a call for another file.
#pragma once

#include <cstdint>

struct VntClib;
struct VntProfile;

struct IniWriterSection;

// The writer's state, in the module's data (zeroed by IniWriterAttach).
struct IniWriterState {
  const VntClib* clib;
  const VntProfile* profile;
  char* path;                 // the file being changed (a heap copy)
  char* temporary;            // its ".tmp" twin
  int source;                 // the old file, open for reading, or -1
  int temp;                   // the temporary file, open for writing, or -1
  IniWriterSection* changed;  // existing sections, in the order first touched
  IniWriterSection* added;    // new sections, in the order created
};

void IniWriterAttach(IniWriterState* state, const VntClib* clib, const VntProfile* profile);

// 1 when the change was recorded, else 0. A null key deletes the section, a null value the key.
uint16_t UtilIniWrite(const char* section, const char* key, const char* value, const char* file);
// 1 when the file was written anew (or nothing was recorded), 0 when the commit failed and the
// old file stays as it was. Either way the recorded changes are gone.
uint16_t UtilIniCommit(const char* file);
// Drops what was recorded without writing: the handles closed, the temporary file deleted.
void IniWriterDiscard();
