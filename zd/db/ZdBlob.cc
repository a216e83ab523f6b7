/*
 * Copies bytes or text into a blob, with text taking the byte path.
 */
#include "zd/db/ZdBlob.h"

#include <cstring>

void ZdBlob::SetData(const void* data, size_t size) {
  if (data == nullptr || size == 0) {
    data_.clear();
    return;
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  data_.assign(bytes, bytes + size);
}

// Null skips strlen, which cannot take it; "abc" stores 3 bytes.
void ZdBlob::SetText(const char* text) { SetData(text, text != nullptr ? std::strlen(text) : 0); }
