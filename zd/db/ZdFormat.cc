/*
 * Gives the base format, which converts nothing, and a library that searches its list front to
 * back by type letter and name.
 */
#include "zd/db/ZdFormat.h"

#include <strings.h>

#include <utility>

ZdFormat::ZdFormat(const char* name, char type) : name_(name != nullptr ? name : ""), type_(type) {}

// Builds exactly a ZdFormat, so a derived format must override this to keep its own class and
// conversions.
std::unique_ptr<ZdFormat> ZdFormat::Clone() const { return std::make_unique<ZdFormat>(*this); }

int ZdFormat::FormatField(char* /*buffer*/, int /*buffer_length*/, char /*type*/) const {
  return -1;
}

int ZdFormat::UnformatField(const char* /*text*/, char* /*buffer*/, int /*buffer_length*/,
                            char /*type*/) const {
  return -1;
}

ZdFormatLib::ZdFormatLib(const char* dictionary_name, int flags)
    : dictionary_name_(dictionary_name != nullptr ? dictionary_name : ""), flags_(flags) {}

void ZdFormatLib::AddFormat(std::unique_ptr<ZdFormat> format) {
  for (auto& held : formats_) {
    if (held->GetType() == format->GetType() &&
        strcasecmp(held->GetName(), format->GetName()) == 0) {
      // Reusing the slot keeps each name and letter pair unique, so GetFormat has at most one
      // match.
      held = std::move(format);
      return;
    }
  }
  formats_.push_back(std::move(format));
}

ZdFormat* ZdFormatLib::GetFormat(const char* name, char type) const {
  if (name == nullptr || *name == '\0') return nullptr;
  for (const auto& held : formats_) {
    if (held->GetType() == type && strcasecmp(held->GetName(), name) == 0) return held.get();
  }
  return nullptr;
}
