// A-XDR encoding of the DLMS data types (the Data choice of the xDLMS APDUs): the length field, every
// simple and constructed type, the compact array, the selective access parameters of GET requests,
// and the release of decoded value trees.
//
// Encoders append to ctx->txApdu at txApduLength and never pass apduCapacity (0x110A, nothing of the
// failing value written). Decoders read ctx->rxApdu from readPos and never at or past readEnd (a
// length that points past it is a failure), so a truncated or hostile message cannot make them read
// outside the message. Decoded trees come from the allocation hook (kind 3) and are released with
// freeComplexData.
//
//   length field: 0..127 one byte; else 0x80 | n followed by n (1..4) bytes, most significant first
//   value:        tag, then the content of that type (array/structure: length field, elements)
//   compact array: 0x13, type description, length field of the contents, contents without tags
#pragma once

#include <cstddef>
#include <cstdint>

#include "dlms/stack/context.h"

namespace kel::dlms::stack {

enum DataTag : uint8_t {
  kTagNull = 0,
  kTagArray = 1,
  kTagStructure = 2,
  kTagBoolean = 3,
  kTagBitString = 4,
  kTagDoubleLong = 5,
  kTagDoubleLongUnsigned = 6,
  kTagFloatingPoint = 7,
  kTagOctetString = 9,
  kTagVisibleString = 10,
  kTagUtf8String = 12,
  kTagBcd = 13,
  kTagInteger = 15,
  kTagLong = 16,
  kTagUnsigned = 17,
  kTagLongUnsigned = 18,
  kTagCompactArray = 19,
  kTagLong64 = 20,
  kTagLong64Unsigned = 21,
  kTagEnum = 22,
  kTagFloat32 = 23,
  kTagFloat64 = 24,
  kTagDateTime = 25,
  kTagDate = 26,
  kTagTime = 27,
  kTagSixBytes = 28,
};

// Content size of a fixed-size type, 0 for the others.
size_t fixedContentSize(uint8_t tag);

// Writes the length field (shortest form) and returns its size (1..5); a null output gives 0.
size_t _cosemEncodeLength(uint8_t* out, uint64_t value);
// Size the length field of value takes.
size_t lengthFieldSize(uint64_t value);
// Reads a length field from at most `available` bytes; returns its size, or 0 for an unrecognised
// first byte (0x80, 0x85 and above) or a field cut short.
size_t _cosemDecodeLength(const uint8_t* in, size_t available, uint64_t* value);

uint16_t cosemEncodeVarValue(const CosemValue* value, CosemClientCtx* ctx);
uint16_t cosemEncodeComplexVarValue(const CosemValue* value, CosemClientCtx* ctx);
uint16_t cosemEncodeCompactArrayVarValue(const CosemValue* value, uint8_t descriptionMode, CosemClientCtx* ctx);

// One row of a table written as a compact array.
struct CosemRow {
  const CosemValue* elements;
  uint64_t count;
};
// Writes rows as a compact array of structures (description from the first row). No rows, or rows
// that encode to nothing, give 0x11C8.
uint16_t cosemEncodeCompactArrayRows(const CosemRow* rows, uint64_t rowCount, CosemClientCtx* ctx);

uint64_t cosemCalculateEntrySize(const CosemValue* value);

// Decoders. On failure the part of the tree already built stays attached to *out (release it with
// freeComplexData); *out is always left a valid tree.
uint16_t _cosemDecodeVarValue(CosemValue* out, CosemClientCtx* ctx);
uint16_t _cosemDecodeComplexVarValue(CosemValue* out, CosemClientCtx* ctx);
uint16_t cosemPopulateASN1(CosemClientCtx* ctx);
uint16_t cosemDecodeComplexVarValueRefASN1(CosemClientCtx* ctx, uint8_t store, CosemValue* out, uint8_t first);

// Sets the bytes the decoders may read: rxApdu[pos, end).
void setReadWindow(CosemClientCtx* ctx, uint64_t pos, uint64_t end);

uint16_t cosemEncodeSelParamas(const CosemSelectiveAccess* access, CosemClientCtx* ctx, uint16_t classId,
                               uint8_t attributeId, uint8_t variant);

void freeComplexData(CosemClientCtx* ctx, CosemValue* value);

}  // namespace kel::dlms::stack
