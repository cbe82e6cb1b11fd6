/*
 * Writes numeric arrays as VTK XML, either as text inside each element or as base64 collected for
 * one appended section. KELFeaVtkBegin opens the file, Write adds an element per array, and Finish
 * puts out the collected blocks, so it must follow the last Write. The caller writes the tags in
 * between and the closing ones.
 */
#include "KELFeaVtkXml.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
// Every type but UInt8 and Int32 counts as 8 bytes, which suits Float64 and Int64.
int TypeBytes(const char* iType) {
  const std::string type = iType;
  return type == "UInt8" ? 1 : type == "Int32" ? 4 : 8;
}

// Lowest byte first whatever the host's order: 258 in 4 bytes becomes 02 01 00 00.
void AppendLittleEndian(std::string& ioBytes, uint64_t iValue, int iBytes) {
  for (int b = 0; b < iBytes; ++b)
    ioBytes.push_back(static_cast<char>((iValue >> (8 * b)) & 0xFF));
}

std::string RawBytes(const KELFeaVtkArray& iArray) {
  const std::string type = iArray.type;
  const int size = TypeBytes(iArray.type);
  std::string bytes;
  bytes.reserve(iArray.values.size() * static_cast<size_t>(size));
  for (double v : iArray.values) {
    uint64_t bits = 0;
    if (type == "Float64")
      std::memcpy(&bits, &v, sizeof bits);
    else
      bits = static_cast<uint64_t>(static_cast<int64_t>(v));
    AppendLittleEndian(bytes, bits, size);
  }
  return bytes;
}

std::string Base64(const std::string& iBytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((iBytes.size() + 2) / 3 * 4);
  for (size_t k = 0; k < iBytes.size(); k += 3) {
    const size_t n = std::min<size_t>(3, iBytes.size() - k);
    uint32_t group = 0;
    for (size_t b = 0; b < 3; ++b)
      group = (group << 8) | (b < n ? static_cast<unsigned char>(iBytes[k + b]) : 0u);
    // n input bytes give n + 1 digits and the rest is padding: the single byte 01 becomes "AQ==".
    for (size_t c = 0; c < 4; ++c)
      out.push_back(c <= n ? kDigits[(group >> (18 - 6 * c)) & 0x3F] : '=');
  }
  return out;
}

}  // namespace

void KELFeaVtkArrayWriter::Write(const KELFeaVtkArray& iArray, const char* iIndent) {
  mOut << iIndent << "<DataArray type=\"" << iArray.type << "\" Name=\"" << iArray.name << "\"";
  if (iArray.components != 1)
    mOut << " NumberOfComponents=\"" << iArray.components << "\"";
  if (!mAscii) {
    // The byte count and the values are encoded apart, as VTK's own writer does.
    const std::string raw = RawBytes(iArray);
    std::string count;
    AppendLittleEndian(count, raw.size(), 8);
    // The offset counts base64 characters, so it is taken before this block is added. Three Int32
    // values add 12 characters of count and 16 of data, so a first such block puts the next at 28.
    mOut << " format=\"appended\" offset=\"" << mAppended.size() << "\"/>\n";
    mAppended += Base64(count);
    mAppended += Base64(raw);
    return;
  }
  mOut << " format=\"ascii\">\n";
  const bool real = std::string(iArray.type) == "Float64";
  // Three tuples to a line for reals, 12 numbers for integers.
  const size_t perLine = real ? 3 * static_cast<size_t>(iArray.components) : 12;
  char number[32];
  for (size_t k = 0; k < iArray.values.size(); ++k) {
    // 17 significant digits let a double be read back exactly.
    if (real)
      std::snprintf(number, sizeof number, "%.17g", iArray.values[k]);
    else
      std::snprintf(number, sizeof number, "%lld", static_cast<long long>(iArray.values[k]));
    mOut << (k % perLine == 0 ? std::string(iIndent) + "  " : " ") << number
         << (k % perLine == perLine - 1 || k + 1 == iArray.values.size() ? "\n" : "");
  }
  mOut << iIndent << "</DataArray>\n";
}

void KELFeaVtkArrayWriter::Finish() {
  if (mAscii)
    return;
  // Offsets count from just after the underscore, which marks where the data starts.
  mOut << "  <AppendedData encoding=\"base64\">\n   _" << mAppended << "\n  </AppendedData>\n";
}

void KELFeaVtkBegin(std::ostream& ioOut, long long iPoints, long long iCells) {
  // The byte order and header type declared here must match what Write encodes: little-endian
  // values behind an 8-byte count.
  ioOut << "<?xml version=\"1.0\"?>\n"
        << "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" "
           "header_type=\"UInt64\">\n"
        << "  <UnstructuredGrid>\n"
        << "    <Piece NumberOfPoints=\"" << iPoints << "\" NumberOfCells=\"" << iCells << "\">\n";
}
