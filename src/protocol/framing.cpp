/*
 * Splits bytes into lines and repairs UTF-8 through ICU. cut_lines keeps a partial line in the
 * caller's buffer between calls; decode_utf8_lossy converts to UTF-16 with U+FFFD substitution and
 * then back to UTF-8.
 */
#include "protocol/framing.h"

#include <algorithm>

#include <unicode/ustring.h>
#include <unicode/utypes.h>

namespace vq {

std::vector<std::string> cut_lines(std::string& buffer, std::string_view data) {
  std::vector<std::string> lines;
  // Only the new bytes can hold a line feed that was not there before.
  std::size_t scan_from = buffer.size();
  buffer.append(data);
  std::size_t start = 0;
  std::size_t pos;
  // Buffer "ab" and data "c\nd\n": the scan starts at 2, finds 3 giving "abc", then 5 giving "d",
  // and the buffer is left empty.
  while ((pos = buffer.find('\n', std::max(start, scan_from))) != std::string::npos) {
    lines.emplace_back(buffer, start, pos - start);
    start = pos + 1;
    scan_from = start;
  }
  // One erase after the loop, rather than one per line, keeps the cut linear in the bytes.
  if (start > 0) buffer.erase(0, start);
  return lines;
}

bool is_ascii(std::string_view bytes) {
  for (unsigned char c : bytes) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  // Fast path: plain ASCII needs no conversion.
  if (is_ascii(bytes)) return std::string(bytes);

  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  // UTF-16 never needs more units than UTF-8 has bytes, so size + 1 fits the text and a
  // terminator.
  std::u16string wide(bytes.size() + 1, u'\0');
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()), &needed, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
  // On failure the text becomes question marks of the same byte length instead of passing through.
  if (U_FAILURE(status)) return std::string(bytes.size(), '?');
  wide.resize(static_cast<std::size_t>(needed));

  status = U_ZERO_ERROR;
  // Each UTF-16 unit yields at most three UTF-8 bytes (a surrogate pair's two yield four), so
  // needed * 3 + 1 always fits.
  std::string out(static_cast<std::size_t>(needed) * 3 + 1, '\0');
  int32_t written = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &written, reinterpret_cast<const UChar*>(wide.data()),
              static_cast<int32_t>(wide.size()), &status);
  if (U_FAILURE(status)) return std::string(bytes.size(), '?');
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace vq
