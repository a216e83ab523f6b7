// TNaaccrXmlFormat: NAACCR XML documents (root NaaccrData in the namespace
// http://naaccr.org/naaccrxml; Patient elements holding Tumor elements; data
// in Item elements named by their naaccrId attribute). Each Tumor is one
// record: its codes are the Items primarySite, histologicTypeIcdO3 and
// behaviorCodeIcdO3, and the results go into its Items histologyIcdO2 and
// behaviorIcdO2 under the rule of ExistingCodes.h. Every other byte of the
// document is copied as it was.
#ifndef BATCH_NAACCRXMLFORMAT_H_
#define BATCH_NAACCRXMLFORMAT_H_

#include <cstdint>

#include "RecordFormat.h"

class TNaaccrXmlFormat final : public TRecordFormat {
 public:
  // `replace_icdo2`: write the conversion's codes over existing ones.
  explicit TNaaccrXmlFormat(bool replace_icdo2) : replace_icdo2_(replace_icdo2) {}

  TConversionCounts Convert(TInputStream& input, TOutputStream& output,
                            TConversionProgress* progress) override;
  int64_t RecordsHandedOn() const override { return handed_on_; }
  // patientIdNumber/tumorRecordNumber, where the Tumor's Patient has them.
  bool HasRecordIds() const override { return true; }

 private:
  const bool replace_icdo2_;
  int64_t handed_on_ = 0;
};

#endif  // BATCH_NAACCRXMLFORMAT_H_
