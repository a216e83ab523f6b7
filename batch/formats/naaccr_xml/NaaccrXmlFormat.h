// TNaaccrXmlFormat: NAACCR XML documents (root NaaccrData in the namespace
// http://naaccr.org/naaccrxml; Patient elements holding Tumor elements; data
// in Item elements named by their naaccrId attribute). Each Tumor is one
// record: its codes are the Items primarySite, histologicTypeIcdO3 and
// behaviorCodeIcdO3, and the results go into its Items histologyIcdO2 and
// behaviorIcdO2 under the rule of ExistingCodes.h. Every other byte of the
// document is copied as it was.
//
// The codes are the Items' values as the XML gives them (references such as
// &#67; resolved), read as every code text is (convert/CodeTexts.h): blanks
// around a value are not part of the code, and a missing Item (an empty
// code), a value of another length ("C18.1": NAACCR's primarySite is four
// characters) or anything else not a code is flagged invalid.
//
// Writing a Tumor's ICD-O-2 codes (only a Tumor converted gets any: one with
// an invalid code, a Tumor without a site Item or written <Tumor/> among
// them, gets nothing, and is counted and listed as not converted):
// - An existing Item gets its content (everything between its tags) replaced
//   by the code; its tags stay as they were, and an empty-element tag
//   <Item naaccrId="histologyIcdO2"/> becomes a start and an end tag around
//   the code.
// - A missing Item is added as <Item naaccrId="...">code</Item> (with the
//   Tumor's namespace prefix, if it has one), histologyIcdO2 before
//   behaviorIcdO2, directly after the Item laterality, else after
//   primarySite. Each goes on a line of its own with the line end and
//   indentation of the Item it follows: the white space before that Item
//   from the last line end, or the blanks before it when it does not begin a
//   line.
//
// The review list's identifier is "patientIdNumber/tumorRecordNumber" (the
// Patient's patientIdNumber as read before the Tumor, the Tumor's
// tumorRecordNumber), either part empty when its Item is missing, and empty
// when both are.
//
// Memory does not grow with the document: the input is read a block (1 MiB)
// at a time, the output handed on in blocks of 1 MiB (written on a worker
// thread as the fixed format's are, BlockBuffers.h; documents under 4 MiB get
// smaller blocks written on the caller's thread), and of the input only
// what is not yet settled is held: at most one Tumor (16 MiB at most) or one
// tag, comment or processing instruction (as much), plus a block.
// NaaccrXmlReader.h says what is refused.
//
// Threads: on a machine with processors to spare, the document is cut into
// stretches at Patients' start tags and read by several readers at once on
// worker threads (FormatParts.h, NaaccrXmlFormat.cc), each holding what one
// reader holds: memory grows with the readers, not with the document. The
// output, the counts, the review list and every error are those of one
// reader reading the whole document, and progress reports, RecordFlagged()
// and every error reach the caller on its own thread.
#ifndef BATCH_FORMATS_NAACCR_XML_NAACCRXMLFORMAT_H_
#define BATCH_FORMATS_NAACCR_XML_NAACCRXMLFORMAT_H_

#include <cstdint>

#include "batch/formats/FormatParts.h"
#include "batch/formats/RecordFormat.h"

class TNaaccrXmlFormat final : public TRecordFormat {
 public:
  // `replace_icdo2`: write the conversion's codes over existing ones.
  // `threads`: the readers that may read at once (ReaderCount(); 0: as many
  // as the machine has processors, 1: one reader in order).
  explicit TNaaccrXmlFormat(bool replace_icdo2, int threads = 0)
      : replace_icdo2_(replace_icdo2), threads_(threads) {}

  // Throws ICDException, besides what TRecordFormat::Convert says: "Not
  // enough memory..." when the buffers cannot be had, and for a document the
  // reader refuses (NaaccrXmlReader.h), naming line and column. Output is
  // handed on in blocks that end between Tumors (a Tumor larger than a block
  // spans blocks), so after any error `output` holds the document up to a
  // place outside every Tumor, or inside the one Tumor larger than a block
  // it was writing, and RecordsHandedOn() counts the Tumors it holds whole.
  // After a refusal it holds everything before the place refused that was
  // settled; after other errors, the blocks handed on before them.
  TConversionCounts Convert(TInputStream& input, TOutputStream& output,
                            TRunObserver* progress) override;
  int64_t RecordsHandedOn() const override { return handed_on_; }
  // patientIdNumber/tumorRecordNumber, where the Tumor's Patient has them.
  bool HasRecordIds() const override { return true; }

  // How the document is shared among readers; tests make the sizes small.
  void SetReaderSizes(const TReaderSizes& sizes) { sizes_ = sizes; }

 private:
  const bool replace_icdo2_;
  const int threads_;
  TReaderSizes sizes_;
  int64_t handed_on_ = 0;
};

#endif  // BATCH_FORMATS_NAACCR_XML_NAACCRXMLFORMAT_H_
