// TNaaccrXmlReader: the stream parser (expat) under TNaaccrXmlFormat. Fed a
// NAACCR XML document's bytes piece by piece, it checks that the document is
// one it may convert, follows its structure, and hands each Tumor, as soon as
// its end tag is parsed, to a listener: where its tags and the Items the
// conversion reads and writes lie in the input (byte offsets from the
// document's first byte) and those Items' values. It keeps no input bytes;
// the caller keeps those not yet settled().
//
// A reader may also start in the middle of a document, at a restart point: a
// place where the root element is the only one open and nothing is pending
// (AtRestartPoint() of the reader that read up to there). It is then given the
// root's start tag first, so that the root's namespaces are bound, and the
// document's encoding, and reads on as a reader from the document's start
// would; the places in its messages are right once SetStartPlace() says where
// the restart point lies.
//
// Encodings read: UTF-8 (the default), and those an XML declaration names
// (letter case aside): UTF-8, US-ASCII (or ASCII), ISO-8859-1 and
// windows-1252, whose five undefined bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D
// are refused as a byte invalid in UTF-8 is. Positions are byte offsets of
// the document as it is, whatever its encoding; values are handed on in
// UTF-8.
//
// What it refuses (naming line and column): a document that is not
// well-formed XML (a truncated one at its end), one in another encoding (a
// UTF-16 or UTF-32 start, or another encoding declared: the message says to
// save it as UTF-8), one whose root is not NaaccrData in the namespace
// http://naaccr.org/naaccrxml, any document type declaration (NAACCR XML has
// none; refusing it shuts out entity expansion and external entities: the
// parser stops inside the declaration's handler), elements nested deeper than
// kMaxDepth, an element of the NAACCR namespace that NAACCR XML does not have
// (its elements are NaaccrData, Patient, Tumor and Item: "Patien" is a
// misspelling whose Tumors would not be read), a NAACCR element name in no
// namespace (a prefix left out), a Tumor anywhere but directly inside a
// Patient (also inside an extension), a Patient anywhere but directly inside
// the root, a NaaccrData inside another element, a second code Item in one
// Tumor, an element inside a code Item, and anything larger than kLimit: a
// Tumor, a tag (with its attributes), a comment, a processing instruction, a
// Patient's identifier.
//
// Structure as read: the root's NAACCR children are Items and Patients, a
// Patient's are Items and Tumors, a Tumor's are Items. Elements of other
// namespaces (extensions) may stand anywhere; what lies inside one is not
// read, but may not be a Tumor or a Patient. Item values are the character
// data directly inside the Item, entity and character references resolved,
// as they stand (white space kept).
//
// A reader serves one document (or one stretch of it from a restart point);
// it is used by one thread at a time.
#ifndef BATCH_FORMATS_NAACCR_XML_NAACCRXMLREADER_H_
#define BATCH_FORMATS_NAACCR_XML_NAACCRXMLREADER_H_

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

// The Items of a Tumor that the conversion reads, writes or names.
enum TXmlItemKind {
  kXmlSite,               // primarySite
  kXmlHistology,          // histologicTypeIcdO3
  kXmlBehaviour,          // behaviorCodeIcdO3
  kXmlIcd2Histology,      // histologyIcdO2
  kXmlIcd2Behaviour,      // behaviorIcdO2
  kXmlLaterality,         // laterality
  kXmlTumorRecordNumber,  // tumorRecordNumber
  kXmlItemKinds
};

// The naaccrId of each kind, in the order above.
extern const char* const kXmlItemIds[kXmlItemKinds];

// Where an element lies in the input: offsets from the document's first byte.
struct TXmlElement {
  uint64_t start = 0;        // the '<' of its start tag
  uint64_t content = 0;      // the first byte after its start tag
  uint64_t content_end = 0;  // the '<' of its end tag; `content` for an empty-element tag
  uint64_t end = 0;          // one past its end tag
  bool empty_tag = false;    // written as <Name .../>
};

struct TXmlItem {
  bool present = false;
  TXmlElement at;
  std::string value;  // the character data directly inside, references resolved
};

struct TXmlTumor {
  int64_t number = 0;  // from 1, in the order this reader read them
  TXmlElement at;
  // The last Item directly inside the Tumor, when it has any.
  bool has_items = false;
  TXmlElement last_item;
  TXmlItem items[kXmlItemKinds];
  // The Patient's patientIdNumber as read before this Tumor, when there was one.
  bool has_patient_id = false;
  std::string patient_id;
};

// A place in the document for messages: line from 1, column (in characters)
// from 1.
struct TXmlPlace {
  unsigned long long line = 1;
  unsigned long long column = 1;
};

class TNaaccrXmlReader {
 public:
  // The most held for one Tumor, tag, comment, processing instruction or
  // identifier.
  static constexpr size_t kLimit = size_t{16} << 20;
  // The deepest nesting of elements read (the root is at depth 1).
  static constexpr int kMaxDepth = 64;

  class Listener {
   public:
    virtual ~Listener() = default;
    // The root element's start tag lies at [start, end); called once, by a
    // reader that starts at the document's start.
    virtual void RootStarted(uint64_t start, uint64_t end) = 0;
    // A Tumor whose end tag was just parsed; `tumor` is valid during the call
    // only. An exception stops the reader: Parse() returns false and Raise()
    // throws it.
    virtual void TumorEnded(const TXmlTumor& tumor) = 0;
  };

  // A reader whose first byte is input offset `start`: the document's first
  // byte with an empty `root_tag`, or a restart point with the root's start
  // tag (as the document has it) in `root_tag` and the encoding its XML
  // declaration names (encoding() of the reader from the start) in
  // `encoding`. `listener` is borrowed and must outlive the reader. Throws
  // std::bad_alloc when the parser cannot be had.
  TNaaccrXmlReader(Listener& listener, uint64_t start, const std::string& root_tag,
                   const std::string& encoding);
  TNaaccrXmlReader(const TNaaccrXmlReader&) = delete;
  TNaaccrXmlReader& operator=(const TNaaccrXmlReader&) = delete;
  ~TNaaccrXmlReader();

  // Parses the next `n` bytes; `last` says that no more follow (the document
  // must then be complete). Calls the listener for each Tumor that ends in
  // them. Returns false when the reader stopped: the document is refused, or
  // the listener threw. Nothing may be parsed after that; Raise() says why.
  bool Parse(const char* data, size_t n, bool last);

  // Throws why the reader stopped: an ICDException (module "Cwrapper")
  // naming the line and column for a refusal, or what the listener threw.
  [[noreturn]] void Raise() const;
  // True when the reader stopped because the document was refused.
  bool refused() const { return stopped_ && failure_ == nullptr; }

  // Everything before this offset is parsed and lies outside every Tumor not
  // yet handed on: the caller may let go of it.
  uint64_t settled() const { return in_tumor_ ? tumor_.at.start : settled_; }
  // The end of the last event parsed: the parser holds what follows it, up to
  // fed(), as an unfinished token (or has handed it on as character data
  // inside a Tumor).
  uint64_t parsed() const { return settled_; }
  // The end of the bytes given to Parse().
  uint64_t fed() const { return fed_; }
  // True when the root element is the only one open, no CDATA section is
  // (whose text the parser hands on as it comes) and every byte fed is
  // parsed: another reader may take over here.
  bool AtRestartPoint() const {
    return !stopped_ && depth_ == 1 && settled_ == fed_ && !in_tumor_ && !in_cdata_;
  }

  // The encoding the document's XML declaration names, as written; empty
  // without one (UTF-8). Known once the root element has started.
  const std::string& encoding() const { return encoding_; }

  // Where the first byte lies (line 1, column 1 at the document's start).
  void SetStartPlace(const TXmlPlace& place) { start_place_ = place; }
  // The place of fed(), after a Parse() that returned true.
  TXmlPlace EndPlace() const;

  // Refuses the input because its caller holds more than kLimit bytes the
  // reader still needs, from settled() on: an unfinished Tumor, or one tag,
  // comment or processing instruction. Raise() then says so.
  void RefuseTooLarge();

 private:
  // Why an element was opened, for its end tag.
  enum Kind : unsigned char {
    kRoot,
    kPatient,
    kTumor,
    kTumorItem,    // an Item directly inside the Tumor
    kPatientItem,  // the patientIdNumber Item directly inside a Patient
    kItem,         // any other Item
    kOther,        // an extension, and what lies inside it but Items
  };

  static void StartElement(void* self, const char* name, const char** attributes);
  static void EndElement(void* self, const char* name);
  static void CharacterData(void* self, const char* text, int length);
  static void Comment(void* self, const char* text);
  static void ProcessingInstruction(void* self, const char* target, const char* data);
  static void XmlDeclaration(void* self, const char* version, const char* encoding, int standalone);
  static void StartDoctype(void* self, const char* name, const char* system_id,
                           const char* public_id, int has_internal_subset);
  static void StartCdata(void* self);
  static void EndCdata(void* self);

  void OnStart(const char* name, const char** attributes);
  void OnEnd();
  void OnText(const char* text, int length);
  // Moves parsed() to the end of the current event, outside Tumors.
  void Settle();
  // The input offset of the current event's first byte.
  uint64_t EventOffset() const;
  // The document's place of the parser's `line` and 0-based `column0`.
  TXmlPlace Place(unsigned long long line, unsigned long long column0) const;
  // Stops the parser with the refusal "The input <what>" at the parser's
  // `line` and `column0` (or at the current event).
  void Refuse(const std::string& what, unsigned long long line, unsigned long long column0,
              bool with_column = true);
  void Refuse(const std::string& what);
  // Checks the first bytes of the document for UTF-16 or UTF-32.
  void CheckStart(const char* data, size_t n);
  // Refuses an element where NAACCR XML does not have it (`element`: which
  // of NAACCR XML's its local name names); true when it did.
  bool RefusePlace(const char* name, const char* local, int element, Kind parent);

  Listener& listener_;
  struct XML_ParserStruct* parser_;
  // Input offset = parser's byte index + bias_ (the root tag of a restart
  // comes before the first input byte).
  int64_t bias_;
  // Lines and characters after the last line end of the root tag given
  // before a restart point, to map the parser's places to the document's.
  unsigned long long root_tag_lines_ = 0;
  unsigned long long root_tag_columns_ = 0;
  TXmlPlace start_place_;
  bool at_document_start_;
  std::string encoding_;

  bool started_ = false;
  bool stopped_ = false;  // by a refusal or the listener's exception
  // Why, and where in the parser's lines (the message is made by Raise(),
  // once the start place is known).
  std::string refusal_;
  unsigned long long refusal_line_ = 0;
  unsigned long long refusal_column_ = 0;
  bool refusal_with_column_ = true;
  std::exception_ptr failure_;  // what the listener threw
  uint64_t fed_;

  Kind kinds_[kMaxDepth + 1];
  // The names of the kOther elements open, by depth, for messages.
  std::string other_names_[kMaxDepth + 1];
  int depth_ = 0;  // elements open
  uint64_t settled_;
  bool in_tumor_ = false;
  bool in_cdata_ = false;
  unsigned long long tumor_line_ = 0;  // of the Tumor being read, in the parser's lines
  unsigned long long tumor_column_ = 0;
  TXmlTumor tumor_;              // the Tumor being read
  TXmlItem* item_ = nullptr;     // the Tumor's Item being read, if one of kXmlItemIds
  std::string* text_ = nullptr;  // where character data goes, if anywhere
  bool has_patient_id_ = false;
  std::string patient_id_;
  int64_t tumors_ = 0;
};

#endif  // BATCH_FORMATS_NAACCR_XML_NAACCRXMLREADER_H_
