/*
 * Drives expat over a document given in pieces and hands the listener each Tumor once its end tag
 * is read, with the byte offsets and values of the Items looked for. Parse() feeds expat, whose
 * handlers call OnStart(), OnEnd() and OnText(); these keep a stack of element kinds and judge a
 * new element by its parent's kind. A refusal, or an exception from the listener, sets stopped_;
 * Parse() then returns false and Raise() throws what was kept. A reader may also begin in
 * mid-document: the constructor replays the root tag, and bias_ and Place() turn expat's positions
 * into the document's.
 */
#include "batch/formats/naaccr_xml/NaaccrXmlReader.h"

#include <expat.h>

#include <cstring>
#include <new>

#include "zd/ICDException.h"

namespace {

constexpr char kModule[] = "Cwrapper";

// Names come from expat as the namespace, this separator and the local name.
// The separator is a byte no well-formed XML 1.0 document can hold.
constexpr char kSeparator = '\x01';
// Ends in the separator, so that a longer namespace beginning with the same text, such as one
// ending in "naaccrxml2", does not match.
constexpr char kNaaccrPrefix[] = "http://naaccr.org/naaccrxml\x01";
constexpr size_t kNaaccrPrefixLength = sizeof kNaaccrPrefix - 1;

// The local name of an element of the NAACCR namespace, or null.
const char* NaaccrName(const char* name) {
  // The result points into expat's own string and must not be kept after the handler returns.
  return std::strncmp(name, kNaaccrPrefix, kNaaccrPrefixLength) == 0 ? name + kNaaccrPrefixLength
                                                                     : nullptr;
}

// The value of the naaccrId attribute (no namespace), or null.
const char* NaaccrId(const char** attributes) {
  // expat gives names and values in turn, ended by a null. An attribute with a namespace carries
  // it in its name and so does not match here.
  for (const char** a = attributes; *a != nullptr; a += 2) {
    if (std::strcmp(a[0], "naaccrId") == 0) return a[1];
  }
  return nullptr;
}

// Returns the position in kXmlItemIds, or kXmlItemKinds for an Item with no naaccrId or with
// another one. The comparison minds case.
int ItemKind(const char* id) {
  if (id == nullptr) return kXmlItemKinds;
  for (int k = 0; k < kXmlItemKinds; ++k) {
    if (id[0] == kXmlItemIds[k][0] && std::strcmp(id, kXmlItemIds[k]) == 0) return k;
  }
  return kXmlItemKinds;
}

// Folds ASCII letters only, so the result does not depend on the locale.
bool SameTextIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 'a' + 'A') : *a;
    const char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 'a' + 'A') : *b;
    if (x != y) return false;
  }
  // Equal only when both strings ended together: "ASCII" against "ASCII2" stops with '\0' against
  // '2' and is false.
  return *a == *b;
}

// The encodings read; with a declaration of another one the message ends so.
constexpr char kEncodingsRead[] =
    "NAACCR XML is read in UTF-8, ISO-8859-1, windows-1252 or US-ASCII only: save the file as "
    "UTF-8";

// The characters of windows-1252's bytes 0x80 to 0x9F; 0 where it has none.
constexpr int kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Gives expat the single-byte encodings it does not know itself:
// windows-1252, and ASCII under that name. A byte mapped to -1 is invalid.
int XMLCALL UnknownEncoding(void* /*data*/, const XML_Char* name, XML_Encoding* info) {
  const bool windows = SameTextIgnoringCase(name, "windows-1252");
  if (!windows && !SameTextIgnoringCase(name, "ASCII")) return XML_STATUS_ERROR;
  for (int b = 0; b < 256; ++b) {
    if (b < 0x80) {
      info->map[b] = b;
    } else if (!windows) {
      // ASCII ends at 0x7F; a higher byte makes expat report an error instead of guessing a
      // character.
      info->map[b] = -1;
    } else if (b < 0xA0) {
      // Byte 0x80 takes entry 0, the character 0x20AC; byte 0x81 takes entry 1, which is 0, and
      // becomes invalid.
      const int c = kWindows1252High[b - 0x80];
      info->map[b] = c != 0 ? c : -1;
    } else {
      // From 0xA0 on, windows-1252 has the same characters as ISO-8859-1, whose byte values are
      // the code points.
      info->map[b] = b;
    }
  }
  // No entry of the map announces a multi-byte sequence, so expat needs no convert function, and
  // there is nothing to release.
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

// Narrower than what expat can read: it knows UTF-16 itself, and XmlDeclaration() refuses that by
// this list.
bool IsReadEncoding(const char* name) {
  for (const char* read : {"UTF-8", "US-ASCII", "ASCII", "ISO-8859-1", "windows-1252"}) {
    if (SameTextIgnoringCase(name, read)) return true;
  }
  return false;
}

// Whether each byte of the encoding is a character of its own (else UTF-8).
bool IsSingleByte(const std::string& encoding) {
  // No encoding given means UTF-8, as XML has it for a document without a declaration.
  return !encoding.empty() && !SameTextIgnoringCase(encoding.c_str(), "UTF-8");
}

// A name the document gave, fit to be shown in a message: letters, digits and
// a few marks, cut short.
std::string Shown(const char* text) {
  std::string shown;
  for (; *text != '\0' && shown.size() < 40; ++text) {
    const char c = *text;
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == ':' || c == '/';
    shown += plain ? c : '?';
  }
  return shown;
}

// An element's name as expat gives it (namespace, separator, local name), for
// a message: "Note" (namespace urn:x).
std::string ShownElement(const char* name) {
  const char* const separator = std::strchr(name, kSeparator);
  if (separator == nullptr) return "\"" + Shown(name) + "\" (no namespace)";
  return "\"" + Shown(separator + 1) + "\" (namespace " +
         Shown(std::string(name, separator).c_str()) + ")";
}

// NAACCR XML's elements, by name: told apart by the first letter, so that
// each start tag costs one comparison.
enum TNaaccrElement { kItemElement, kPatientElement, kTumorElement, kRootElement, kNotNaaccr };
TNaaccrElement NaaccrElement(const char* local) {
  switch (local[0]) {
    case 'I':
      return std::strcmp(local, "Item") == 0 ? kItemElement : kNotNaaccr;
    case 'P':
      return std::strcmp(local, "Patient") == 0 ? kPatientElement : kNotNaaccr;
    case 'T':
      return std::strcmp(local, "Tumor") == 0 ? kTumorElement : kNotNaaccr;
    case 'N':
      return std::strcmp(local, "NaaccrData") == 0 ? kRootElement : kNotNaaccr;
    default:
      return kNotNaaccr;
  }
}

}  // namespace

// The position is the Item's kind: ItemKind() returns it, it indexes tumor_.items, and refusals
// turn it back into a name. The order must agree with the kXml constants, since OnStart() treats
// the kinds up to kXmlIcd2Behaviour as codes.
const char* const kXmlItemIds[kXmlItemKinds] = {
    "primarySite",   "histologicTypeIcdO3", "behaviorCodeIcdO3", "histologyIcdO2",
    "behaviorIcdO2", "laterality",          "tumorRecordNumber",
};

// `start` is the document offset of the first byte Parse() will be given. With a root tag, expat
// counts that tag's bytes first, and bias_ takes them out again: for start 1000000 and a tag of 60
// bytes it is 999940, so expat's index 60 is the document's 1000000. The listener is held by
// reference and must outlive the reader.
TNaaccrXmlReader::TNaaccrXmlReader(Listener& listener, uint64_t start, const std::string& root_tag,
                                   const std::string& encoding)
    : listener_(listener),
      bias_(static_cast<int64_t>(start) - static_cast<int64_t>(root_tag.size())),
      at_document_start_(root_tag.empty()),
      encoding_(encoding),
      fed_(start),
      settled_(start) {
  // From the document's start its declaration names the encoding (refused by
  // XmlDeclaration() unless read); from a restart point, without the
  // declaration, the reader is told it.
  parser_ = XML_ParserCreateNS(at_document_start_ || encoding.empty() ? nullptr : encoding.c_str(),
                               kSeparator);
  if (parser_ == nullptr) throw std::bad_alloc();
  // The handlers get this address back as `self`, so the object must stay where it is while the
  // parser lives.
  XML_SetUserData(parser_, this);
  XML_SetUnknownEncodingHandler(parser_, UnknownEncoding, nullptr);
  XML_SetElementHandler(parser_, StartElement, EndElement);
  XML_SetCharacterDataHandler(parser_, CharacterData);
  XML_SetCommentHandler(parser_, Comment);
  XML_SetProcessingInstructionHandler(parser_, ProcessingInstruction);
  XML_SetXmlDeclHandler(parser_, XmlDeclaration);
  XML_SetStartDoctypeDeclHandler(parser_, StartDoctype);
  XML_SetCdataSectionHandler(parser_, StartCdata, EndCdata);
#ifdef ICD_EXPAT_REPARSE_DEFERRAL
  // The caller gives a long unfinished token more bytes only once they are as
  // many as it holds already; expat's own deferral on top would let the
  // caller's window fill before the token is seen.
  XML_SetReparseDeferralEnabled(parser_, XML_FALSE);
#endif
  if (root_tag.empty()) return;
  // Where the root tag's last line ends, as expat counts lines and columns
  // (characters: in UTF-8 the bytes that begin one).
  const bool single_byte = IsSingleByte(encoding);
  // A CR LF pair counts once, at its LF; a CR alone counts as a line end too. For a tag whose
  // second and last line is ' a="1">', this gives 1 line and 7 columns.
  for (size_t i = 0; i < root_tag.size(); ++i) {
    const char c = root_tag[i];
    if (c == '\n' || (c == '\r' && (i + 1 == root_tag.size() || root_tag[i + 1] != '\n'))) {
      ++root_tag_lines_;
      root_tag_columns_ = 0;
    } else if (c != '\r' && (single_byte || (static_cast<unsigned char>(c) & 0xC0) != 0x80)) {
      ++root_tag_columns_;
    }
  }
  // The bytes to come are from the middle of the document, so Parse() must not run CheckStart() on
  // them.
  started_ = true;
  // Replaying the tag gives expat the namespace declarations and the open root element that the
  // following bytes rely on. OnStart() pushes the root, making depth_ 1, but does not call
  // RootStarted(), as at_document_start_ is false.
  if (XML_Parse(parser_, root_tag.data(), static_cast<int>(root_tag.size()), XML_FALSE) !=
          XML_STATUS_OK ||
      stopped_ || depth_ != 1) {
    // The tag was read as the document's own before; only memory can fail.
    XML_ParserFree(parser_);
    // The destructor does not run for a constructor that throws, which is why the parser has just
    // been freed.
    throw std::bad_alloc();
  }
  settled_ = start;
}

TNaaccrXmlReader::~TNaaccrXmlReader() { XML_ParserFree(parser_); }

// Takes the document in order, in pieces cut anywhere; `last` tells expat that nothing follows, so
// that an element still open becomes an error. `n` must fit an int. After false, further calls do
// nothing and Raise() has the reason.
bool TNaaccrXmlReader::Parse(const char* data, size_t n, bool last) {
  // An empty first piece does not count as the start: CheckStart() reads its first byte.
  if (!started_ && n > 0) {
    started_ = true;
    CheckStart(data, n);
  }
  // Either CheckStart() has just refused the piece or an earlier call stopped; in both cases expat
  // gets no more bytes and fed_ stays as it was.
  if (stopped_) return false;
  fed_ += n;
  // Stopping the parser from a handler also makes XML_Parse report an error. The test of stopped_
  // keeps that from being taken for malformed XML.
  if (XML_Parse(parser_, data, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) ==
          XML_STATUS_ERROR &&
      !stopped_) {
    Refuse(std::string("is not well-formed XML: ") + XML_ErrorString(XML_GetErrorCode(parser_)),
           XML_GetCurrentLineNumber(parser_), XML_GetCurrentColumnNumber(parser_));
  }
  return !stopped_;
}

// To be called once Parse() has returned false. An exception of the listener comes out with its
// own type; a refusal becomes an ICDException.
void TNaaccrXmlReader::Raise() const {
  if (failure_ != nullptr) std::rethrow_exception(failure_);
  // Worked out here and not in Refuse(), so it uses start_place_ as it stands when the error is
  // raised.
  const TXmlPlace place = Place(refusal_line_, refusal_column_);
  // The closing bracket comes from the format below.
  std::string where = " (line " + std::to_string(place.line);
  if (refusal_with_column_) where += ", column " + std::to_string(place.column);
  RaiseICDException("The input %s%s)", kModule, refusal_.c_str(), where.c_str());
}

TXmlPlace TNaaccrXmlReader::Place(unsigned long long line, unsigned long long column0) const {
  // Lines of the root tag given before a restart point come first.
  if (line <= root_tag_lines_ + 1) {
    // A position inside the replayed tag itself is given as the start place.
    const unsigned long long past_tag =
        column0 > root_tag_columns_ ? column0 - root_tag_columns_ : 0;
    return TXmlPlace{start_place_.line, start_place_.column + past_tag};
  }
  return TXmlPlace{start_place_.line + (line - 1 - root_tag_lines_), column0 + 1};
}

TXmlPlace TNaaccrXmlReader::EndPlace() const {
  return Place(XML_GetCurrentLineNumber(parser_), XML_GetCurrentColumnNumber(parser_));
}

void TNaaccrXmlReader::RefuseTooLarge() {
  // Names the line where the Tumor begins, as the current position may be far below it.
  if (in_tumor_) {
    Refuse("has a Tumor larger than 16 MiB, the most this program holds of one Tumor", tumor_line_,
           tumor_column_, false);
    return;
  }
  Refuse(
      "has a tag, comment or processing instruction larger than 16 MiB, the most this program "
      "reads",
      XML_GetCurrentLineNumber(parser_), XML_GetCurrentColumnNumber(parser_));
}

void TNaaccrXmlReader::CheckStart(const char* data, size_t n) {
  const auto* b = reinterpret_cast<const unsigned char*>(data);
  if (n >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE))) {
    Refuse(std::string("is not in UTF-8: it begins with the byte-order mark of UTF-16; ") +
               kEncodingsRead,
           1, 0);
  } else if (b[0] == 0 || (n >= 2 && b[1] == 0)) {
    // Without a byte-order mark, "<" is 3C 00 or 00 3C in UTF-16, so one of the first two bytes is
    // zero.
    Refuse(std::string("is not in UTF-8: it begins with a zero byte, as UTF-16 and UTF-32 text "
                       "does; ") +
               kEncodingsRead,
           1, 0);
  }
}

void TNaaccrXmlReader::Refuse(const std::string& what, unsigned long long line,
                              unsigned long long column0, bool with_column) {
  // The first reason stands; later ones, often mere consequences of it, are dropped.
  if (stopped_) return;
  stopped_ = true;
  refusal_ = what;
  refusal_line_ = line;
  refusal_column_ = column0;
  refusal_with_column_ = with_column;
  // XML_FALSE makes the stop final. expat may still call a handler or two afterwards, which is why
  // the handlers test stopped_.
  XML_StopParser(parser_, XML_FALSE);
}

// Gives the place where expat's current event begins, so it is meant for use inside a handler.
void TNaaccrXmlReader::Refuse(const std::string& what) {
  Refuse(what, XML_GetCurrentLineNumber(parser_), XML_GetCurrentColumnNumber(parser_));
}

// Document offset of the first byte of the event being handled. The sum is made in signed numbers,
// as both expat's index and bias_ are signed.
uint64_t TNaaccrXmlReader::EventOffset() const {
  return static_cast<uint64_t>(static_cast<int64_t>(XML_GetCurrentByteIndex(parser_)) + bias_);
}

// --- expat's handlers ---------------------------------------------------------

void TNaaccrXmlReader::StartElement(void* self, const char* name, const char** attributes) {
  auto* reader = static_cast<TNaaccrXmlReader*>(self);
  if (!reader->stopped_) reader->OnStart(name, attributes);
}

void TNaaccrXmlReader::EndElement(void* self, const char* /*name*/) {
  auto* reader = static_cast<TNaaccrXmlReader*>(self);
  // For an empty-element tag, expat may call this even though the start handler stopped it.
  // OnStart() then returned before its push, and OnEnd() would pop another element's kind.
  if (!reader->stopped_) reader->OnEnd();
}

void TNaaccrXmlReader::CharacterData(void* self, const char* text, int length) {
  auto* reader = static_cast<TNaaccrXmlReader*>(self);
  if (!reader->stopped_) reader->OnText(text, length);
}

void TNaaccrXmlReader::Comment(void* self, const char* text) {
  auto* reader = static_cast<TNaaccrXmlReader*>(self);
  if (reader->stopped_) return;
  if (std::strlen(text) > kLimit) {
    reader->Refuse("has a comment larger than 16 MiB, the most this program reads");
    return;
  }
  reader->Settle();
}

void TNaaccrXmlReader::ProcessingInstruction(void* self, const char* target, const char* data) {
  auto* reader = static_cast<TNaaccrXmlReader*>(self);
  if (reader->stopped_) return;
  if (std::strlen(target) + std::strlen(data) > kLimit) {
    reader->Refuse("has a processing instruction larger than 16 MiB, the most this program reads");
    return;
  }
  reader->Settle();
}

void TNaaccrXmlReader::XmlDeclaration(void* self, const char* /*version*/, const char* encoding,
                                      int /*standalone*/) {
  auto* reader = static_cast<TNaaccrXmlReader*>(self);
  // A declaration that names no encoding leaves encoding_ as the constructor set it.
  if (reader->stopped_ || encoding == nullptr) return;
  if (!IsReadEncoding(encoding)) {
    reader->Refuse("declares the encoding \"" + Shown(encoding) + "\"; " + kEncodingsRead);
    return;
  }
  reader->encoding_ = encoding;
}

void TNaaccrXmlReader::StartDoctype(void* self, const char* /*name*/, const char* /*system_id*/,
                                    const char* /*public_id*/, int /*has_internal_subset*/) {
  // Needs no test of stopped_, as Refuse() makes it.
  auto* reader = static_cast<TNaaccrXmlReader*>(self);
  // Stopped here, before any declaration inside is read: no entity is
  // defined, expanded or fetched.
  reader->Refuse(
      "has a document type declaration, which NAACCR XML does not have; it is refused so that "
      "no entity it declares is read");
}

void TNaaccrXmlReader::StartCdata(void* self) {
  static_cast<TNaaccrXmlReader*>(self)->in_cdata_ = true;
}

void TNaaccrXmlReader::EndCdata(void* self) {
  static_cast<TNaaccrXmlReader*>(self)->in_cdata_ = false;
}

// --- structure ----------------------------------------------------------------

void TNaaccrXmlReader::Settle() {
  // Positions are exact inside the root element only.
  if (depth_ == 0 || in_tumor_) return;
  // The end of the current event: everything before it has been handled. The offset only moves
  // forward.
  const uint64_t end = EventOffset() + static_cast<uint64_t>(XML_GetCurrentByteCount(parser_));
  if (end > settled_) settled_ = end;
}

// Finds the kind of the new element from its name and its parent's kind, prepares the fields that
// OnText() and OnEnd() will fill, and pushes the kind. Each refusal returns before the push.
void TNaaccrXmlReader::OnStart(const char* name, const char** attributes) {
  // depth_ is the next free entry of the stack, so this test must come before anything is stored
  // at that level.
  if (depth_ == kMaxDepth) {
    Refuse("nests elements more than 64 deep, deeper than this program reads");
    return;
  }
  const uint64_t start = EventOffset();
  const int count = XML_GetCurrentByteCount(parser_);
  if (static_cast<size_t>(count) > kLimit) {
    Refuse("has a tag larger than 16 MiB, the most this program reads");
    return;
  }
  const uint64_t end = start + static_cast<uint64_t>(count);
  // When the constructor replays the root tag, its end is exactly `start`, so settled_ does not
  // move.
  if (end > settled_) settled_ = end;

  const char* local = NaaccrName(name);
  Kind kind = kOther;
  // Depth 0 means the root element, as expat itself rejects a second one.
  if (depth_ == 0) {
    if (local == nullptr || std::strcmp(local, "NaaccrData") != 0) {
      Refuse(
          "is not a NAACCR XML document: its root element is not NaaccrData in the namespace "
          "http://naaccr.org/naaccrxml");
      return;
    }
    kind = kRoot;
    if (at_document_start_) {
      try {
        listener_.RootStarted(start, end);
      } catch (...) {
        // An exception must not pass through expat, which is C code. It is kept here and thrown
        // again by Raise().
        failure_ = std::current_exception();
        stopped_ = true;
        XML_StopParser(parser_, XML_FALSE);
        return;
      }
    }
  } else {
    const Kind parent = kinds_[depth_ - 1];
    const int element = local != nullptr ? NaaccrElement(local) : kNotNaaccr;
    // Must come before the switch, which then sees a Tumor only directly inside a Patient, and a
    // Patient only directly inside the root.
    if (RefusePlace(name, local, element, parent)) return;
    auto is = [element](TNaaccrElement wanted) { return element == wanted; };
    switch (parent) {
      case kTumor:
        if (is(kItemElement)) {
          kind = kTumorItem;
          tumor_.has_items = true;
          // The content begins where the start tag ends. Where the content and the element end is
          // not known yet; OnEnd() puts the real offsets in.
          tumor_.last_item = TXmlElement{start, end, end, end, false};
          const int k = ItemKind(NaaccrId(attributes));
          // Stays null for an Item of no known kind, whose text is then not collected.
          item_ = nullptr;
          if (k < kXmlItemKinds) {
            item_ = &tumor_.items[k];
            // There is one place for each kind, so a second Item would leave it unclear which
            // value counts.
            if (item_->present) {
              Refuse("has a second Item \"" + std::string(kXmlItemIds[k]) + "\" in one Tumor");
              return;
            }
            item_->present = true;
            text_ = &item_->value;
            // Text is delivered from here to the Item's end tag, where OnEnd() turns it off again.
            XML_SetCharacterDataHandler(parser_, CharacterData);
          }
        }
        break;
      case kPatient:
        if (is(kTumorElement)) {
          kind = kTumor;
          in_tumor_ = true;
          tumor_.number = ++tumors_;
          tumor_.at = TXmlElement{start, end, end, end, false};
          tumor_line_ = XML_GetCurrentLineNumber(parser_);
          tumor_column_ = XML_GetCurrentColumnNumber(parser_);
          // tumor_ is used again for each Tumor. The old last_item and the Items' offsets are left
          // in place, so has_items and `present` must be tested before they are read.
          tumor_.has_items = false;
          for (TXmlItem& item : tumor_.items) {
            item.present = false;
            item.value.clear();
          }
          tumor_.has_patient_id = has_patient_id_;
          // Copies what has been read so far: a patientIdNumber that follows the Tumor does not
          // reach it.
          tumor_.patient_id = patient_id_;
          // Inside a Tumor only the code Items' text is wanted.
          XML_SetCharacterDataHandler(parser_, nullptr);
        } else if (is(kItemElement)) {
          const char* id = NaaccrId(attributes);
          if (id != nullptr && std::strcmp(id, "patientIdNumber") == 0) {
            kind = kPatientItem;
            // Unlike an Item in a Tumor, this one may be repeated: the later value replaces the
            // earlier for the Tumors after it.
            has_patient_id_ = true;
            patient_id_.clear();
            text_ = &patient_id_;
          }
        }
        break;
      case kRoot:
        if (is(kPatientElement)) {
          kind = kPatient;
          has_patient_id_ = false;
          patient_id_.clear();
        }
        break;
      case kTumorItem:
        // The pointer difference is the Item's kind again. Code Items must hold text alone; Items
        // of later kinds, or of none, may contain elements.
        if (item_ != nullptr && item_ - tumor_.items <= kXmlIcd2Behaviour) {
          Refuse("has an element inside the Item \"" +
                 std::string(kXmlItemIds[item_ - tumor_.items]) + "\", whose value it must read");
          return;
        }
        break;
      case kPatientItem:
        // It is not set again when the inner element ends, so "12<x/>34" gives the identifier
        // "12".
        text_ = nullptr;  // an identifier is plain text
        break;
      case kItem:
      case kOther:
        break;
    }
    if (kind == kOther) {
      if (is(kItemElement)) {
        kind = kItem;
      } else {
        // Kept for inside(), which names a parent of this kind in a message; the other kinds have
        // fixed names.
        other_names_[depth_] = ShownElement(name);
      }
    }
  }
  kinds_[depth_++] = kind;
}

// Returns true when it has refused the element, and the caller must then stop. An Item in the
// namespace passes wherever it stands.
bool TNaaccrXmlReader::RefusePlace(const char* name, const char* local, int element,
                                   Kind parent) {
  if (local == nullptr) {
    // An element of another namespace is an extension; one of none with a
    // NAACCR name has lost its prefix.
    if (std::strchr(name, kSeparator) != nullptr || NaaccrElement(name) == kNotNaaccr) {
      return false;
    }
    Refuse("has the element \"" + Shown(name) +
           "\" in no namespace, where NAACCR XML has it in the namespace "
           "http://naaccr.org/naaccrxml: is its prefix missing?");
    return true;
  }
  if (element == kNotNaaccr) {
    Refuse("has the element \"" + Shown(local) +
           "\" in the NAACCR namespace, which NAACCR XML does not have (its elements are "
           "NaaccrData, Patient, Tumor and Item): what it holds would not be read");
    return true;
  }
  auto inside = [&]() -> std::string {
    switch (parent) {
      case kRoot:
        return "\"NaaccrData\"";
      case kPatient:
        return "\"Patient\"";
      case kTumor:
        return "\"Tumor\"";
      case kTumorItem:
      case kPatientItem:
      case kItem:
        return "\"Item\"";
      case kOther:
        break;
    }
    // The parent's entry, stored when it was opened and already quoted by ShownElement().
    return other_names_[depth_ - 1];
  };
  if (element == kTumorElement && parent != kPatient) {
    Refuse(parent == kRoot || parent == kTumor
               ? std::string("has a Tumor outside a Patient")
               : "has a Tumor inside the element " + inside() +
                     ", where its record would not be read: a Tumor stands directly inside a "
                     "Patient");
    return true;
  }
  if (element == kPatientElement && parent != kRoot) {
    Refuse(parent == kPatient || parent == kTumor
               ? std::string("has a Patient outside NaaccrData")
               : "has a Patient inside the element " + inside() +
                     ", where its records would not be read: a Patient stands directly inside "
                     "NaaccrData");
    return true;
  }
  // Reached only below the root, since OnStart() does not call this at depth 0.
  if (element == kRootElement) {
    Refuse("has a NaaccrData inside the element " + inside() +
           "; NaaccrData is the root element only");
    return true;
  }
  return false;
}

void TNaaccrXmlReader::OnEnd() {
  const uint64_t at = EventOffset();
  const int count = XML_GetCurrentByteCount(parser_);
  // An empty-element tag's end comes with no bytes of its own, at the tag's end.
  const bool empty = count == 0;
  const uint64_t end = at + static_cast<uint64_t>(count);
  if (end > settled_) settled_ = end;

  // expat has already matched the end tag with its start tag, so the kind on top of the stack
  // belongs to this element and its name is not needed.
  switch (kinds_[--depth_]) {
    case kTumorItem: {
      TXmlElement& e = tumor_.last_item;
      // For <Item naaccrId="x">C50</Item> beginning at byte 100, the content is bytes 119 to 122
      // and the element ends at 129. For <Item naaccrId="x"/> the content begins and ends at 120,
      // the end of the tag.
      e.content_end = empty ? e.content : at;
      e.end = end;
      e.empty_tag = empty;
      if (item_ != nullptr) {
        // Copied only now that the offsets are complete.
        item_->at = e;
        XML_SetCharacterDataHandler(parser_, nullptr);
      }
      item_ = nullptr;
      text_ = nullptr;
      break;
    }
    case kPatientItem:
      text_ = nullptr;
      break;
    case kTumor:
      tumor_.at.content_end = empty ? tumor_.at.content : at;
      tumor_.at.end = end;
      tumor_.at.empty_tag = empty;
      // Tested while in_tumor_ is still true, so that RefuseTooLarge() speaks of the Tumor and not
      // of a tag.
      if (end - tumor_.at.start > kLimit) {
        RefuseTooLarge();
        return;
      }
      in_tumor_ = false;
      // Text between Tumors must reach OnText() again, for Settle() to move past it and for
      // patientIdNumber to be read.
      XML_SetCharacterDataHandler(parser_, CharacterData);
      try {
        // The listener gets a reference to the tumor_ that the next Tumor overwrites, so it must
        // copy what it wants to keep.
        listener_.TumorEnded(tumor_);
      } catch (...) {
        failure_ = std::current_exception();
        stopped_ = true;
        XML_StopParser(parser_, XML_FALSE);
      }
      break;
    case kPatient:
      has_patient_id_ = false;
      patient_id_.clear();
      break;
    case kRoot:
    case kItem:
    case kOther:
      break;
  }
}

// expat may deliver one value in several calls, cut at references, line ends or the end of a
// piece, hence the append: "C&#53;0" can come as "C", "5" and "0" and gives "C50".
void TNaaccrXmlReader::OnText(const char* text, int length) {
  if (text_ != nullptr) {
    // Tested before the append, so a value never grows past the limit.
    if (text_->size() + static_cast<size_t>(length) > kLimit) {
      Refuse("has an Item value larger than 16 MiB, the most this program reads");
      return;
    }
    text_->append(text, static_cast<size_t>(length));
  }
  Settle();
}
