/*
 * Refuses every NAACCR XML conversion with an ICDException before reading or writing a byte.
 */
#include "NaaccrXmlFormat.h"

#include "ICDException.h"

TConversionCounts TNaaccrXmlFormat::Convert(TInputStream& /*input*/, TOutputStream& /*output*/,
                                            TConversionProgress* /*progress*/) {
  RaiseICDException("NAACCR XML is not supported yet", "Cwrapper");
}
