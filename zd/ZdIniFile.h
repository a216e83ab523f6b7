// INI files: ZdIniFile (one file, an ordered list of sections), ZdIniSection
// (one named section, an ordered list of key lines) and ZdIniLine (one key and
// its value). They are the one reader and writer of the INI text syntax used
// by the conversion settings files and the record files' structure files.
//
// Reading syntax:
//  - A line ends at LF or CR LF (mixed freely); the last line may lack an end.
//    A CR not followed by LF is an error ("Return character not followed by
//    newline; unknown end of line type", module "ZdInputStreamInterface").
//  - Every line is stripped of blanks at both ends (ZdDeblank: every byte
//    whose value as a signed 8-bit number is 32 or less, so also 128..255).
//  - A stripped line beginning with "[" and ending with "]" is a section
//    header; the whole stripped line, brackets included, is the name. Lines
//    before the first header are ignored.
//  - Inside a section: empty lines and lines beginning with ";" are ignored; a
//    line beginning with "[" ends the section (without a closing "]" it and the
//    lines up to the next header are lost); every other line is a key line.
//  - A key line splits at its first "=" into key and value, each stripped; no
//    "=" gives the empty value. A value of two or more characters enclosed in
//    double quotes loses them. No escapes, no end-of-line comments.
//  - Duplicates stay; lookups return the first. Keys and section names
//    compare without regard to ASCII case.
//
// Written form (ZdIniFile::Write): each section holding lines as its name,
// then "key=value" lines, then an empty line, every line ended by CR LF.
// A key that begins or ends with a space is written in double quotes. A value
// is written in double quotes when it begins or ends with a blank (as above)
// or is itself enclosed in double quotes, so that it reads back unchanged.
// A section name, key or value holding a carriage return or line feed would
// not read back (it would end the line, or even start a new section), so
// writing one is refused before anything is written. Write replaces the file
// whole (ZdReplaceFile.h): it is never left half written.
//
// Ownership: a ZdIniFile owns its sections and its ZdIO; a section owns its
// lines. Pointers handed out (GetSection, GetLine, GetString's text) stay
// owned by the object they come from; GetString's text lives until the next
// GetString-based call on that section.
//
// Errors: ZdException objects (ZdFileException for a missing file); every
// operation with a call-path entry adds it under "ZdIniLine", "ZdIniSection"
// or "ZdIniFile" to any ZdException that passes. List indexes outside
// 0 .. count - 1 raise "Index %d out of range; array is from %d to %d"
// (module "ZdVector").
//
// Threads: no locks of their own; one thread at a time per object. Reading
// the file holds the ZdIO READ lock over the whole file for its duration.
#ifndef ZD_ZDINIFILE_H_
#define ZD_ZDINIFILE_H_

#include <cstdint>
#include <memory>

#include "zd/ZdIO.h"
#include "zd/ZdPointerVector.h"

class ZdIniLine {
 public:
  // Key and value null; then SetLine(line) when `line` is not null.
  explicit ZdIniLine(const char* line = nullptr);
  // SetKey(key), SetValue(value).
  ZdIniLine(const char* key, const char* value);
  ZdIniLine(const ZdIniLine& other);
  ZdIniLine& operator=(const ZdIniLine&) = delete;
  virtual ~ZdIniLine();

  // A new heap copy; the caller owns it.
  virtual ZdIniLine* Clone() const;

  // Takes the other line's key and value.
  void Copy(const ZdIniLine& other);
  // A copy of `key` stripped of blanks at both ends (null: the empty text).
  void SetKey(const char* key);
  // A copy of `value`, unchanged (null: the empty text).
  void SetValue(const char* value);
  // Splits at the first "=": the text after it becomes the value unchanged,
  // the text before it the key (stripped). Without "=", the whole text is the
  // key and the value is left as it was.
  void SetLine(const char* line);

  // The texts; null only in a line built from no text (GetValue also in a
  // line built from a text without "=").
  const char* GetKey() const { return key_.get(); }
  const char* GetValue() const { return value_.get(); }

 private:
  void Init();

  std::unique_ptr<char[]> key_;    // stripped; null only before a key is set
  std::unique_ptr<char[]> value_;  // null until a value is set
};

class ZdIniSection {
 public:
  // Name from SetName(name); no lines; not loaded.
  explicit ZdIniSection(const char* name = nullptr);
  // Clones every line of `other`, then takes its name and loaded flag.
  ZdIniSection(const ZdIniSection& other);
  ZdIniSection& operator=(const ZdIniSection&) = delete;
  virtual ~ZdIniSection();

  // A new heap copy; the caller owns it.
  virtual ZdIniSection* Clone() const;

  // Takes the other section's name and loaded flag (not its lines).
  void Copy(const ZdIniSection& other);
  // Null, or the section's own name text, changes nothing; a text beginning
  // with "[" is taken unchanged; any other text is stored as "[text]".
  void SetName(const char* name);
  // The name with its brackets; null for a section built without a name.
  const char* GetName() const { return name_.get(); }

  int32_t GetNumLines() const;
  // The line at `index` (owned by the section).
  ZdIniLine* GetLine(int32_t index) const;
  // Index of the first line whose key equals `key` ignoring case; -1 when
  // there is none or `key` is null.
  int32_t FindKey(const char* key) const;
  // Appends a line made from `line` by ZdIniLine::SetLine (value neither
  // stripped nor unquoted); a null or empty text adds nothing.
  void AddLine(const char* line);
  // Appends a line with this key and value.
  void AddLine(const char* key, const char* value);
  // Removes the line at `index`.
  void RemoveLine(int32_t index);

  // The value of the first line with `key`, else `default_value` (null: the
  // empty text). The text is the section's return buffer: valid until the
  // next GetString, GetInt, GetBool or GetBinaryString on this section.
  const char* GetString(const char* key, const char* default_value);
  // Copies at most size - 1 characters of GetString(key, default_value) into
  // `buffer` and puts a NUL at buffer[size - 1]. Returns `buffer`.
  // REQUIRES: size >= 1.
  char* GetString(const char* key, const char* default_value, char* buffer, int32_t size);
  // The value as a number: empty or missing gives `default_value`; a text of
  // only "-0123456789" its leading decimal number ("-" gives 0, "1-2" gives
  // 1); a text beginning with "0x" its hexadecimal digits (32 bits, "0x" alone
  // gives 0); anything else `default_value`. Surrounding blanks are ignored.
  int32_t GetInt(const char* key, int32_t default_value);
  // Empty or missing gives `default_value`; "true" and "yes" (any case) give
  // true; otherwise true exactly when the leading number is 1.
  bool GetBool(const char* key, bool default_value);
  // Decodes the value's hexadecimal digits ("0"-"9", "A"-"F") into `buffer`
  // (high half first), after setting all `size` bytes to 0; an unpaired last
  // digit is dropped. An empty or missing value fills the first size - 1 bytes
  // with `fill`. Errors: "sReturn string not big enough" when size - 1 is
  // below half the digit count; "Invalid binary string" for another character.
  unsigned char* GetBinaryString(const char* key, unsigned char* buffer, uint16_t size,
                                 unsigned char fill);

  // A null key or value changes nothing. A new key with a non-empty value is
  // appended; an existing key takes a non-empty value, and an empty value
  // removes its line.
  void SetString(const char* key, const char* value);
  // SetString with "%d" of `value`.
  void SetInt(const char* key, int32_t value);
  // SetString with "true" or "false".
  void SetBool(const char* key, bool value);
  // SetString with `count` bytes as hexadecimal, two capital digits each
  // (a count of 0 removes the key).
  void SetBinaryString(const char* key, const unsigned char* bytes, uint16_t count);

  // Reads key lines from `file`'s current position up to the next line
  // beginning with "[" (left unread) or the end of the file, and sets the
  // loaded flag.
  void LoadSection(ZdIOInterface& file);
  // Splits `line` by the key-line rule into two new texts stored in `*key`
  // and `*value`, whose former buffers are freed (delete[]; pass null
  // pointers). The caller owns the new texts (delete[]).
  static void SplitLine(const char* line, char** key, char** value);
  // Writes the section in the written form; nothing when it has no lines.
  // Errors: no name, "Cannot write a section which does not have a name.";
  // those of CheckWritable, raised before anything is written.
  void Write(ZdOutputStreamInterface& file) const;
  // Refuses what would not read back: "Section name %s holds a carriage
  // return or line feed", "Key \"%s\" of section %s holds a carriage return
  // or line feed" (for the key or its value). Entry "CheckWritable()".
  void CheckWritable() const;

  bool IsLoaded() const { return loaded_; }
  void SetLoaded(bool loaded) { loaded_ = loaded; }

 private:
  void Init();

  ZdPointerVector<ZdIniLine> lines_;       // owned, in file order
  std::unique_ptr<char[]> name_;           // brackets included; may be null
  std::unique_ptr<char[]> return_buffer_;  // GetString's last answer; may be null
  bool loaded_;                            // lines are in memory
};

class ZdIniFile {
 public:
  // The read access open mode every reader passes.
  static constexpr int32_t kReadMode = 769;

  // Unbound, no sections.
  ZdIniFile();
  // SetName(file_name, create_if_missing, open_mode), then reads the section
  // names and, with `load_contents`, every section's lines. A failure leaves
  // no object (the READ lock and the file are released first).
  ZdIniFile(const char* file_name, bool load_contents, bool create_if_missing, int32_t open_mode);
  ZdIniFile(const ZdIniFile&) = delete;
  ZdIniFile& operator=(const ZdIniFile&) = delete;
  // Closes the file (errors ignored) and destroys the sections. Never writes.
  virtual ~ZdIniFile();

  // Binds the object to the file: its absolute name is kept, a missing file is
  // created when `create_if_missing` is set (else ZdFileException "\"<name>\"
  // does not exist." with module "ZdIniFile" and the name as given), and the
  // ZdIO is opened with `open_mode`. Sections already in memory stay.
  void SetName(const char* file_name, bool create_if_missing, int32_t open_mode);
  // The bound file's absolute name, or null while unbound.
  const char* GetFileName() const { return file_name_.get(); }

  int32_t GetNumSections() const;
  // The section named `name` ("x" and "[x]" alike, ignoring case); when there
  // is none, a new empty section added in memory. Null or empty: null.
  ZdIniSection* GetSection(const char* name);
  // The section at `index`, its lines read from the file first when they are
  // not in memory ("Cannot load section %ld without a file" when unbound).
  ZdIniSection* GetSection(int32_t index);
  ZdIniSection* operator[](int32_t index);
  // Index of the first section from `first_index` on whose name matches
  // `name` ignoring case: the whole name, or with `prefix_match` its first
  // characters ("Field1" matches "[Field10]"). -1 when none or `name` is null.
  int32_t GetSectionIndex(const char* name, int32_t first_index = 0,
                          bool prefix_match = false) const;
  // The name, with brackets, of the section at `index`.
  const char* GetSectionName(int32_t index) const;
  // Takes ownership of `section` (also on failure), marks it loaded and
  // appends it. Error: a section of that name exists, "Section already
  // exists.". Returns `section`.
  ZdIniSection* AddSection(ZdIniSection* section);
  // A new section named `name` added as above; owned by this object.
  ZdIniSection* AddSection(const char* name);
  // Destroys all sections (the file is untouched until Write).
  void Clear();

  // Rewrites the bound file from memory: the sections are written to a
  // temporary file beside it, which then replaces it in one rename
  // (WriteFile); afterwards the ZdIO is open on the bound file again with
  // `open_mode`. With `load_unloaded`, sections whose lines were never read
  // are read first so they are not lost. On failure the bound file is as it
  // was and the object is reopened on it when possible.
  void Write(bool load_unloaded, int32_t open_mode);
  // Writes the sections in memory as the whole content of `file_name`,
  // replacing it in one step (created when missing), bound or not; the
  // object's binding does not change. Sections not loaded are written as they
  // are in memory. Every section is checked (CheckWritable) before anything
  // is written. Entry "WriteFile()".
  void WriteFile(const char* file_name);

 private:
  void LoadSectionNames(bool load_contents);
  void LoadSection(ZdIniSection& section);
  void LoadUnLoadedSections();
  bool SeekToNextSection();
  // Reads the header line at the current position, stripped, into `header`.
  void ReadHeader(ZdString& header);

  ZdIO file_;                               // open on file_name_ while bound
  std::unique_ptr<char[]> file_name_;       // absolute; null while unbound
  ZdPointerVector<ZdIniSection> sections_;  // owned, file order then added ones
};

#endif  // ZD_ZDINIFILE_H_
