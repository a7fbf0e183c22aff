// The data services GET, SET and ACTION, sendCommand, and the handlers of their responses
// (IEC 62056-5-3, logical-name referencing):
//
//   GET-Request     C0 01 invoke descriptor selection | C0 02 invoke block(4) | C0 03 invoke n descriptors
//   GET-Response    C4 01 invoke Get-Data-Result | C4 02 invoke last block(4) (00 raw | 01 result)
//                   | C4 03 invoke n Get-Data-Result...           Get-Data-Result: 00 Data | 01 result
//   SET-Request     C1 01 invoke descriptor Data | C1 02 invoke descriptor DataBlock-SA
//                   | C1 03 invoke DataBlock-SA | C1 04 invoke n descriptors n Data
//                   | C1 05 invoke n descriptors DataBlock-SA       DataBlock-SA: last block(4) raw
//   SET-Response    C5 01 invoke result | C5 02 invoke block(4) | C5 03 invoke result block(4)
//                   | C5 04 invoke n results block(4) | C5 05 invoke n results
//   ACTION-Request  C3 01 invoke method [01 Data | 00] | C3 02 invoke block(4) | C3 03 invoke n methods n Data
//                   | C3 04 invoke method DataBlock-SA | C3 05 invoke n methods DataBlock-SA | C3 06 invoke DataBlock-SA
//   ACTION-Response C7 01 invoke result [01 (00 Data | 01 result) | 00] | C7 02 invoke DataBlock-SA
//                   | C7 03 invoke n results | C7 04 invoke block(4)
//
// Descriptors: class(2) logical name(6) attribute or method(1) [selection: 00 | 01 selector params].
#include <cstring>

#include "dlms/stack/axdr.h"
#include "dlms/stack/cosem.h"
#include "dlms/stack/exchange.h"
#include "dlms/stack/hooks.h"
#include "dlms/stack/link.h"

namespace kel::dlms::stack {

namespace {

// A list is usable with 1 to 65535 descriptors and withList 0 or 1; more than one descriptor needs
// withList 1.
bool validList(const CosemRequestList* list) {
  return list != nullptr && list->count >= 1 && list->descriptors != nullptr &&
         (list->withList == 0 || list->withList == 1) && !(list->count > 1 && list->withList == 0) &&
         list->count <= 0xFFFF;
}

// Policies run from kPolicyOfAssociation to 3; a positive policy asks for protection and so needs
// ciphered mode.
bool validPolicy(const CosemClientCtx* ctx, int8_t policy) {
  if (policy < kPolicyOfAssociation || policy > 3) return false;
  return policy <= 0 || isCipheredMode(ctx);
}

// The low nibble is the invoke id, bit 6 marks confirmed and high priority sets bits 7 and 6; id 5
// confirmed gives 0x45, with high priority 0xC5.
uint8_t invokeByte(uint8_t invokeId, uint8_t highPriority, uint8_t confirmed) {
  uint8_t b = invokeId & 0x0F;
  if (confirmed != 0) b |= 0x40;
  if (highPriority != 0) b |= 0xC0;
  return b;
}

uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Clears the block and decoding state of any earlier service; without this, collectGeneralBlock
// would refuse to run on a leftover blockFill or blockDataTotal and a new transfer would append to
// old data.
void resetServiceState(CosemClientCtx* ctx) {
  ctx->txApduLength = 0;
  ctx->outHeaderLength = 0;
  ctx->readPos = ctx->readEnd = 0;
  ctx->blockFill = 0;
  ctx->lastBlockNumber = 0;
  ctx->firstBlockSeen = 0;
  ctx->blockOverflow = 0;
  ctx->rawResponse = 0;
  ctx->lastSetBlockSent = 0;
  ctx->blockDataTotal = 0;
  ctx->blockDataSent = 0;
  ctx->blockSent = 0;
  ctx->actionPblockActive = 0;
  ctx->gbtLastBlock = 0;
  ctx->gbtOwnBlock = 0;
  ctx->gbtFill = 0;
  ctx->notificationsSkipped = 0;
}

// Whatever protection the request chose, securityControl goes back to the association's policy
// mask in ciphered mode and to 0 otherwise.
void endService(CosemClientCtx* ctx, CosemInvocationCounter* counter) {
  ctx->outstanding = kServiceNone;
  ctx->request = nullptr;
  ctx->blockDataTotal = 0;
  ctx->securityControl = isCipheredMode(ctx) ? ctx->securityPolicyMask : 0;
  reportCounter(ctx, counter);
}

// readEnd is clipped to apduCapacity so no read passes the end of rxApdu; 0 when readPos is at or
// past the end.
uint64_t remaining(const CosemClientCtx* ctx) {
  const uint64_t end = ctx->readEnd < ctx->apduCapacity ? ctx->readEnd : ctx->apduCapacity;
  return ctx->readPos >= end ? 0 : end - ctx->readPos;
}

bool takeByte(CosemClientCtx* ctx, uint8_t* b) {
  if (remaining(ctx) < 1) return false;
  *b = ctx->rxApdu[ctx->readPos++];
  return true;
}

// n is the number of bytes the A-XDR length took; 0 means a malformed or cut length and nothing is
// consumed.
bool takeLength(CosemClientCtx* ctx, uint64_t* value) {
  const size_t n = _cosemDecodeLength(ctx->rxApdu + ctx->readPos, remaining(ctx), value);
  if (n == 0) return false;
  ctx->readPos += n;
  return true;
}

void setNull(CosemValue* v) {
  v->data = nullptr;
  v->type = kTagNull;
  v->length = 0;
}

// ---- Class forms of attributes (IEC 62056-6-2) -----------------------------------------------------

bool typedClass(uint16_t c) {
  // Classes whose attributes checkForm knows; any other class is decoded only generically.
  return c == 1 || (c >= 3 && c <= 11) || c == 15 || (c >= 17 && c <= 23) || c == 64 || c == 70 || c == 71;
}

// No bounds check: callers confirm the structure or array and its length first.
const CosemValue* child(const CosemValue* v, uint64_t i) { return static_cast<const CosemValue*>(v->data) + i; }
bool isType(const CosemValue* v, uint8_t type) { return v->type == type; }
bool isOctets(const CosemValue* v, uint64_t n) { return v->type == kTagOctetString && v->length == n; }
bool isStruct(const CosemValue* v, uint64_t n) {
  return v->type == kTagStructure && v->length == n && (n == 0 || v->data != nullptr);
}
// A script reference: structure of logical name and selector.
bool isScript(const CosemValue* v) {
  return isStruct(v, 2) && isOctets(child(v, 0), 6) && isType(child(v, 1), kTagLongUnsigned);
}

// Checks a decoded attribute against its class's definition. 0 or 0x110C; an attribute whose
// unexpected form stores nothing is released to null-data.
uint16_t checkForm(CosemClientCtx* ctx, uint16_t classId, uint8_t attribute, CosemValue* v) {
  // Attributes not named below keep ok and pass; attribute 1 of every typed class is a 6-byte
  // logical name.
  bool ok = true;
  if (attribute == 1) {
    ok = isOctets(v, 6);
  } else if (classId == 3 && attribute == 3) {
    ok = isStruct(v, 2) && isType(child(v, 0), kTagInteger) && isType(child(v, 1), kTagEnum);
  } else if (classId == 7) {
    if (attribute == 4 || attribute == 7 || attribute == 8) ok = isType(v, kTagDoubleLongUnsigned);
    if (attribute == 5) ok = isType(v, kTagEnum);
    if (attribute == 6) {
      // A 3-element structure is accepted too; the fourth element is checked only when present.
      ok = (isStruct(v, 4) || isStruct(v, 3)) && isType(child(v, 0), kTagLongUnsigned) && isOctets(child(v, 1), 6) &&
           isType(child(v, 2), kTagInteger) && (v->length == 3 || isType(child(v, 3), kTagLongUnsigned));
    }
  } else if (classId == 8) {
    if (attribute == 2 || attribute == 5 || attribute == 6) {
      ok = isOctets(v, 12) || isOctets(v, 6) || isType(v, kTagDateTime) || isType(v, kTagSixBytes);
    }
    if (attribute == 3) ok = isType(v, kTagLong);
    if (attribute == 4) ok = isType(v, kTagUnsigned);
    if (attribute == 7) ok = isType(v, kTagInteger);
    if (attribute == 8) ok = isType(v, kTagBoolean);
    if (attribute == 9) ok = isType(v, kTagEnum);
  } else if (classId == 22) {
    if (attribute == 2) ok = isScript(v);
    if (attribute == 3) ok = isType(v, kTagEnum);
  } else if (classId == 23) {
    if (attribute == 2) ok = isType(v, kTagEnum);
    if (attribute == 3 || attribute == 4) ok = isType(v, kTagUnsigned);
    // For these two attributes a different type is not a mismatch: the value is released to
    // null-data and the status stays OK.
    if ((attribute == 5 || attribute == 6) && !isType(v, kTagUnsigned) && !isType(v, kTagLongUnsigned)) {
      freeComplexData(ctx, v);
      setNull(v);
    }
    if (attribute >= 7 && attribute <= 9) ok = isType(v, kTagLongUnsigned);
  } else if (classId == 70) {
    if (attribute == 2) ok = isType(v, kTagBoolean);
    if (attribute == 3 || attribute == 4) ok = isType(v, kTagEnum);
  } else if (classId == 71) {
    if (attribute == 2) {
      ok = isStruct(v, 3) && isType(child(v, 0), kTagLongUnsigned) && isOctets(child(v, 1), 6) &&
           isType(child(v, 2), kTagInteger);
    }
    if (attribute == 6 || attribute == 7) ok = isType(v, kTagDoubleLongUnsigned);
    if (attribute == 9) {
      ok = isType(v, kTagArray) && (v->length == 0 || v->data != nullptr);
      for (uint64_t i = 0; ok && i < v->length; ++i) ok = isType(child(v, i), kTagLongUnsigned);
    }
    if (attribute == 10) ok = isType(v, kTagBoolean);
    if (attribute == 11) ok = isStruct(v, 2) && isScript(child(v, 0)) && isScript(child(v, 1));
  }
  return ok ? kOk : kTypedMismatch;
}

// A profile buffer in its class form: an array of rows, each a structure with as many columns as the
// first. A compact array whose description is a structure becomes the same array. When the data was
// cut (blockOverflow), the complete rows are kept.
uint16_t decodeProfileBuffer(CosemClientCtx* ctx, CosemValue* out) {
  // out starts as null-data so every early return leaves a value freeComplexData can release.
  setNull(out);
  const bool cut = ctx->blockOverflow != 0;
  // On cut data (blockOverflow) running short is success, with whatever was decoded so far.
  if (remaining(ctx) < 1) return cut ? kOk : kFailure;
  const uint8_t tag = ctx->rxApdu[ctx->readPos];
  if (tag == kTagCompactArray) {
    const uint16_t rc = _cosemDecodeVarValue(out, ctx);
    if (rc != kOk) {
      freeComplexData(ctx, out);
      setNull(out);
      return cut ? static_cast<uint16_t>(kOk) : rc;
    }
    // Only the first element of a compact array is checked to be a structure; it is then tagged as
    // an ordinary array so callers see one form.
    if (out->length != 0 && !isType(child(out, 0), kTagStructure)) return kTypedMismatch;
    out->type = kTagArray;
    return kOk;
  }
  if (tag != kTagArray) return kTypedMismatch;
  ++ctx->readPos;
  uint64_t count = 0;
  if (!takeLength(ctx, &count)) return cut ? kOk : kFailure;
  // Every row takes at least two bytes (02 00): a count the message cannot hold is refused (or, for
  // cut data, only what can be there is made room for).
  const uint64_t room = remaining(ctx) / 2;
  if (count > room && !cut) return kFailure;
  // With 100 bytes left room is 50: a count of 80 is refused on whole data, while on cut data only
  // 50 rows are allocated.
  const uint64_t capacity = count < room ? count : room;
  out->type = kTagArray;
  if (capacity == 0) return count == 0 || cut ? kOk : kFailure;
  auto* rows = static_cast<CosemValue*>(plafAlloc2(ctx, capacity * sizeof(CosemValue)));
  if (rows == nullptr) return kFailure;
  out->data = rows;
  for (uint64_t i = 0; i < capacity; ++i) {
    const uint16_t rc = _cosemDecodeVarValue(&rows[i], ctx);
    if (rc != kOk) {
      freeComplexData(ctx, &rows[i]);
      setNull(&rows[i]);
      return cut ? static_cast<uint16_t>(kOk) : rc;
    }
    if (!isType(&rows[i], kTagStructure) || (i > 0 && rows[i].length != rows[0].length)) {
      freeComplexData(ctx, &rows[i]);
      setNull(&rows[i]);
      return kTypedMismatch;
    }
    // length grows only after a row passes, so release walks decoded rows only.
    out->length = i + 1;
  }
  // Fewer rows than the count given is accepted only when the data was cut.
  return out->length == count || cut ? kOk : kFailure;
}

// One attribute value at readPos into out, in the class form (attribute bit 7 clear) or generic.
uint16_t decodeAttribute(CosemClientCtx* ctx, const CosemAttributeDescriptor& d, CosemValue* out) {
  // Bit 7 of attributeId asks for the generic decode and the low 7 bits are the attribute; class 7
  // attribute 2 goes to the profile buffer decoder.
  const bool generic = (d.attributeId & 0x80) != 0;
  const uint8_t attribute = d.attributeId & 0x7F;
  if (!generic && d.classId == 7 && attribute == 2) return decodeProfileBuffer(ctx, out);
  const uint16_t rc = _cosemDecodeVarValue(out, ctx);
  if (rc != kOk) {
    // On whole data a decode failure goes back as it is.
    if (ctx->blockOverflow == 0) return rc;
    freeComplexData(ctx, out);  // cut data: nothing trustworthy to hand on
    setNull(out);
    return kOk;
  }
  if (!generic && typedClass(d.classId)) return checkForm(ctx, d.classId, attribute, out);
  return kOk;
}

// ---- GET ------------------------------------------------------------------------------------------

// One Get-Data-Result (00 Data | 01 result) into result record i.
uint16_t decodeGetDataResult(CosemClientCtx* ctx, uint64_t i, uint8_t kind) {
  // kind is the form code the caller passes: 1 for a normal answer, 12 for a list answer, 2 for
  // data gathered from blocks.
  CosemGetResult& r = ctx->getResponse.results[i];
  r.kind = kind;
  uint8_t choice = 0;
  // On cut data a missing result returns success and the item keeps the kFailure status set when
  // the records were allocated.
  if (!takeByte(ctx, &choice)) return ctx->blockOverflow != 0 ? kOk : kUnexpectedResponse;
  if (choice == 0x00) {
    if (remaining(ctx) == 0) return ctx->blockOverflow != 0 ? kOk : kTypedMismatch;
    const uint16_t rc = decodeAttribute(ctx, ctx->request->descriptors[i], &r.value);
    r.status = rc;
    return rc;
  }
  if (choice == 0x01) {
    uint8_t result = 0;
    if (!takeByte(ctx, &result)) return ctx->blockOverflow != 0 ? kOk : kUnexpectedResponse;
    // The meter's data-access-result becomes the item's status; the answer itself parsed, so the
    // call succeeds.
    r.status = result;
    return kOk;
  }
  return kUnexpectedResponse;
}

// A Get-Data-Result of a single GET: the meter's refusal is the service's status.
uint16_t decodeSingleResult(CosemClientCtx* ctx, uint8_t kind) {
  const uint16_t rc = decodeGetDataResult(ctx, 0, kind);
  if (rc != kOk) return rc;
  const uint16_t status = ctx->getResponse.results[0].status;
  // On cut data an item that still holds the initial kFailure status is reported as success.
  return status == kFailure && ctx->blockOverflow != 0 ? static_cast<uint16_t>(kOk) : status;
}

uint16_t decodeResultList(CosemClientCtx* ctx, uint8_t kind) {
  uint64_t count = 0;
  if (!takeLength(ctx, &count)) return ctx->blockOverflow != 0 ? kOk : kUnexpectedResponse;
  // The answer must have exactly one result per requested descriptor.
  if (count != ctx->request->count) return kResultCountMismatch;
  for (uint64_t i = 0; i < count; ++i) {
    const uint16_t rc = decodeGetDataResult(ctx, i, kind);
    if (rc == kTypedMismatch) continue;  // this item's status says it; the others stand
    if (rc != kOk) return rc;
    // Cut data ends at the buffer's end; the items not reached keep kFailure.
    if (ctx->blockOverflow != 0 && remaining(ctx) == 0) break;
  }
  return kOk;
}

// Builds the get-request-next for the block just received.
uint16_t requestNextBlock(CosemClientCtx* ctx, uint8_t service, uint32_t block) {
  // The request echoes the block number just received (service, 02, invoke byte, block) and
  // sealRequest protects it from start.
  const size_t start = beginRequest(ctx);
  if (!putByte(ctx, service) || !putByte(ctx, 0x02) || !putByte(ctx, ctx->invokeIdAndPriority) || !putU32(ctx, block)) {
    return kNoRoom;
  }
  const uint16_t rc = sealRequest(ctx, start);
  return rc == kOk ? static_cast<uint16_t>(kSendNext) : rc;
}

// A block of GET data (C4 02): collected in blockBuffer. Returns 0x11FE with the next request built,
// 0 when the data is complete (or no longer fits), a data-access-result that ended the transfer (as
// 0x100 | result), or a failure.
constexpr uint16_t kTransferRefused = 0x0100;
uint16_t collectGetBlock(CosemClientCtx* ctx, const uint8_t* a, uint64_t length) {
  // Nine bytes at least: tag, choice, invoke byte, last flag, block number (4) and the result
  // choice.
  if (length < 9) return kUnexpectedResponse;
  const bool last = a[3] != 0;
  const uint32_t block = be32(a + 4);
  // The first block may carry any number; each later one must be the previous plus one, and a gap
  // discards what was gathered.
  if (ctx->firstBlockSeen != 0 && block != ctx->lastBlockNumber + 1) {
    ctx->firstBlockSeen = 0;
    ctx->blockFill = 0;
    return kBlockOutOfSequence;
  }
  // A refusal comes back as 0x100 | data-access-result so callers can tell it from stack codes;
  // result 3 gives 0x0103.
  if (a[8] == 0x01) {
    if (length < 10) return kUnexpectedResponse;
    ctx->firstBlockSeen = 0;
    ctx->blockFill = 0;
    return static_cast<uint16_t>(kTransferRefused | a[9]);
  }
  if (a[8] != 0x00) return kUnexpectedResponse;
  uint64_t raw = 0;
  const size_t n = _cosemDecodeLength(a + 9, length - 9, &raw);
  if (n == 0 || raw > length - 9 - n) return kUnexpectedResponse;
  const uint64_t room = ctx->apduCapacity - ctx->blockFill;
  uint64_t take = raw;
  // Data beyond apduCapacity is cut: what fits is kept, blockOverflow is set and no further block
  // is asked for, so the decoders then accept a short end.
  if (raw > room) {
    take = room;
    ctx->blockOverflow = 1;
  }
  memcpy(ctx->blockBuffer + ctx->blockFill, a + 9 + n, take);
  ctx->blockFill += take;
  ctx->firstBlockSeen = 1;
  ctx->lastBlockNumber = block;
  if (!last && ctx->blockOverflow == 0) return requestNextBlock(ctx, 0xC0, block);
  return kOk;
}

// ---- SET and ACTION data --------------------------------------------------------------------------

// The largest APDU the server takes, less what protection adds.
uint64_t apduLimit(const CosemClientCtx* ctx) {
  // Starts from the server's max PDU (or own capacity), caps it to 0xFFFF on the wrapper and never
  // lets it pass the own buffer less the LLC header.
  uint64_t limit = ctx->serverMaxPduSize != 0 ? ctx->serverMaxPduSize : ctx->apduCapacity;
  if (isWrapperTransport(ctx->transport) && limit > 0xFFFF) limit = 0xFFFF;
  const uint64_t own = ctx->apduCapacity - llcLength(ctx);
  if (limit > own) limit = own;
  if (ctx->securityControl != 0) {
    // Protection adds a header of 4, 5 or 13 bytes by headerVariant, 5 more bytes, and an 8- or
    // 12-byte tag when bit 0x10 is set; variant 0 with a 12-byte tag takes 21 bytes, so 1024
    // becomes 1003.
    const uint64_t header = ctx->headerVariant == 0 ? 4 : ctx->headerVariant == 1 ? 5 : 13;
    const uint64_t overhead = header + 5 + ((ctx->securityControl & 0x10) != 0 ? (ctx->tagLength == 8 ? 8 : 12) : 0);
    limit = limit > overhead ? limit - overhead : 0;
  }
  return limit;
}

// The largest chunk of `left` bytes whose length field and bytes fit room.
uint64_t fitChunk(uint64_t room, uint64_t left) {
  // The length field's size depends on the chunk, so the chunk shrinks one byte at a time until
  // field and bytes fit; 0 when nothing fits.
  uint64_t chunk = left < room ? left : room;
  while (chunk > 0 && lengthFieldSize(chunk) + chunk > room) --chunk;
  return chunk;
}

// Encodes the data of the items into blockBuffer: one Data (single) or a count and one Data per item
// (with list); an ACTION item without parameters is null-data in a list and nothing alone.
uint16_t encodeItemData(CosemClientCtx* ctx, const CosemRequestList* list) {
  // The put writers work on txApdu, so it points at blockBuffer while the items are encoded; the
  // request pointer is restored afterwards and blockDataTotal keeps the encoded size.
  uint8_t* const request = ctx->txApdu;
  ctx->txApdu = ctx->blockBuffer;
  ctx->txApduLength = 0;
  uint16_t rc = kOk;
  if (list->withList != 0 && !putLengthField(ctx, list->count)) rc = kNoRoom;
  static const CosemValue kNull = {nullptr, kTagNull, 0};
  for (uint64_t i = 0; rc == kOk && i < list->count; ++i) {
    const CosemValue* value = list->descriptors[i].value;
    if (value == nullptr) {
      // A single ACTION without parameters encodes nothing; in a list it becomes null-data so each
      // item has one Data.
      if (list->withList == 0) break;
      value = &kNull;
    }
    const uint64_t before = ctx->txApduLength;
    rc = cosemEncodeComplexVarValue(value, ctx);
    // An item that encoded no bytes is refused, so every Data in blockBuffer takes at least one
    // byte.
    if (rc == kOk && ctx->txApduLength == before) rc = kBadLengthForm;
  }
  ctx->blockDataTotal = ctx->txApduLength;
  ctx->txApdu = request;
  ctx->txApduLength = 0;
  return rc;
}

// SET descriptors add 00 for no selective access, making 10 bytes against 9 for ACTION, as
// descriptorBytes in buildDataRequest counts.
bool putDescriptor(CosemClientCtx* ctx, const CosemAttributeDescriptor& d, bool withSelection) {
  return putU16(ctx, d.classId) && putBytes(ctx, d.logicalName, 6) && putByte(ctx, d.attributeId & 0x7F) &&
         (!withSelection || putByte(ctx, 0x00));
}

// The next DataBlock-SA (last, number, raw) from blockBuffer, at most room bytes in all.
bool putDataBlock(CosemClientCtx* ctx, uint64_t room) {
  // room covers the last flag and the 4-byte block number as well, so the chunk and its length
  // field get room - 5.
  if (room < 6) return false;
  const uint64_t left = ctx->blockDataTotal - ctx->blockDataSent;
  const uint64_t chunk = fitChunk(room - 5, left);
  if (chunk == 0 && left != 0) return false;
  // The block is last when it takes all that is left; nothing left gives an empty last block.
  const bool last = chunk == left;
  // Block numbers start at 1; the SET and ACTION handlers compare the server's acknowledged number
  // with blockSent.
  ++ctx->blockSent;
  const bool ok = putByte(ctx, last ? 1 : 0) && putU32(ctx, ctx->blockSent) && putLengthField(ctx, chunk) &&
                  putBytes(ctx, ctx->blockBuffer + ctx->blockDataSent, chunk);
  ctx->blockDataSent += chunk;
  ctx->lastSetBlockSent = last ? 1 : 0;
  return ok;
}

// The next SET or ACTION request of a block transfer: C1 03 / C3 06 invoke DataBlock-SA.
uint16_t nextDataBlock(CosemClientCtx* ctx, uint8_t service, uint8_t choice) {
  const size_t start = beginRequest(ctx);
  const uint64_t limit = apduLimit(ctx);
  // Three bytes go to service, choice and invoke byte before the data block.
  if (!putByte(ctx, service) || !putByte(ctx, choice) || !putByte(ctx, ctx->invokeIdAndPriority) ||
      limit < 3 || !putDataBlock(ctx, limit - 3)) {
    return kNoRoom;
  }
  const uint16_t rc = sealRequest(ctx, start);
  return rc == kOk ? static_cast<uint16_t>(kSendNext) : rc;
}

// Builds the first SET or ACTION request: everything in one APDU when it fits, else the first block.
uint16_t buildDataRequest(CosemClientCtx* ctx, const CosemRequestList* list, bool action, uint8_t confirmed) {
  const uint8_t service = action ? 0xC3 : 0xC1;
  const bool withList = list->withList != 0;
  // Per item, 10 descriptor bytes for SET (with the selection byte) and 9 for ACTION.
  const uint64_t descriptorBytes = list->count * (action ? 9u : 10u);
  const uint64_t header = 3 + (withList ? lengthFieldSize(list->count) : 0) + descriptorBytes;
  const uint64_t limit = apduLimit(ctx);
  // A single ACTION carries 01 before its parameters (00 when it has none).
  const uint64_t whole = header + ctx->blockDataTotal + (action && !withList ? 1 : 0);
  const size_t start = beginRequest(ctx);
  bool ok = true;
  // In one APDU the choice is 01 for a single item, 04 for a SET list and 03 for an ACTION list.
  if (whole <= limit) {
    ok = putByte(ctx, service) && putByte(ctx, withList ? (action ? 0x03 : 0x04) : 0x01) &&
         putByte(ctx, ctx->invokeIdAndPriority) && (!withList || putLengthField(ctx, list->count));
    for (uint64_t i = 0; ok && i < list->count; ++i) ok = putDescriptor(ctx, list->descriptors[i], !action);
    if (ok && action && !withList) ok = putByte(ctx, ctx->blockDataTotal != 0 ? 0x01 : 0x00);
    ok = ok && putBytes(ctx, ctx->blockBuffer, ctx->blockDataTotal);
    ctx->blockDataSent = ctx->blockDataTotal;
    ctx->lastSetBlockSent = 1;
    ctx->blockDataTotal = 0;  // nothing left in blockBuffer that a block transfer needs
  } else {
    // A block transfer needs the server's acknowledgement of each block, so an unconfirmed request
    // cannot use it.
    if (confirmed == 0) return kBlocksNeedConfirmed;
    // Six bytes is the smallest room putDataBlock accepts.
    if (header + 6 > limit) return kNoRoom;
    // Block form: SET 02 single and 05 list, ACTION 04 single and 05 list.
    const uint8_t choice = withList ? 0x05 : (action ? 0x04 : 0x02);
    ok = putByte(ctx, service) && putByte(ctx, choice) && putByte(ctx, ctx->invokeIdAndPriority) &&
         (!withList || putLengthField(ctx, list->count));
    for (uint64_t i = 0; ok && i < list->count; ++i) ok = putDescriptor(ctx, list->descriptors[i], !action);
    ok = ok && putDataBlock(ctx, limit - header);
  }
  if (!ok) return kNoRoom;
  return sealRequest(ctx, start);
}

// Action-Response-With-Optional-Data at readPos into record r: result, then optionally 01 and
// (00 Data | 01 data-access-result).
uint16_t decodeActionResult(CosemClientCtx* ctx, CosemActionResult& r) {
  uint8_t result = 0;
  if (!takeByte(ctx, &result)) return kUnexpectedResponse;
  r.status = result;
  uint8_t present = 0;
  // No optional-data byte, or 00, means no return data.
  if (!takeByte(ctx, &present) || present == 0) return kOk;
  if (present != 1) return kUnexpectedResponse;
  uint8_t choice = 0;
  if (!takeByte(ctx, &choice)) return kUnexpectedResponse;
  if (choice == 0x00) {
    const uint16_t rc = _cosemDecodeVarValue(&r.returnValue, ctx);
    r.hasReturnValue = 1;
    if (rc != kOk) r.status = rc;
    return rc;
  }
  if (choice == 0x01) {
    uint8_t access = 0;
    if (!takeByte(ctx, &access)) return kUnexpectedResponse;
    // A data-access-result replaces the status only when the action itself succeeded, so a failed
    // action keeps its own result.
    if (result == 0) r.status = access;
    return kOk;
  }
  return kUnexpectedResponse;
}

uint16_t prepare(CosemClientCtx* ctx, const CosemRequestList* list, int8_t policy,
                 const CosemInvocationCounter* counter) {
  for (uint64_t i = 0; i < list->count; ++i) {
    // Classes are checked before the port, so an invalid class is reported even on a closed port.
    if (!cosemValidClass(list->descriptors[i].classId)) return kInvalidClass;
  }
  if (!portReady(ctx)) return kPortClosed;
  if (ctx->associationMode == 2 || ctx->associationMode == 4) return kFailure;  // short-name services not built
  for (uint64_t i = 0; i < list->count; ++i) {
    if (list->descriptors[i].logicalName == nullptr) return kFailure;
  }
  // Protection is chosen last, after every check has passed.
  return chooseProtection(ctx, policy, counter);
}

// Sends the request built in txApdu and waits for its answer; an unconfirmed request waits for
// nothing.
uint16_t send(CosemClientCtx* ctx, uint8_t service, uint8_t confirmed) {
  // outstanding is set before sending so cosemProcess hands the answer to the handler of this
  // service.
  ctx->outstanding = service;
  if (confirmed != 0) return runExchange(ctx);
  // An unconfirmed HDLC send goes out with frameMode 0, which is set back to 1 afterwards.
  if (isHdlcTransport(ctx->transport)) ctx->frameMode = 0;
  const uint16_t rc = transportSend(ctx);
  ctx->frameMode = 1;
  return rc;
}

void cleanupGet(CosemClientCtx* ctx) {
  CosemGetResponse& g = ctx->getResponse;
  // Each value's complex data is released before the array, then the record is reset to empty.
  if (g.results != nullptr) {
    for (uint64_t i = 0; i < g.count; ++i) freeComplexData(ctx, &g.results[i].value);
    plafFree(ctx, g.results);
  }
  g = CosemGetResponse{};
}

void cleanupSet(CosemClientCtx* ctx) {
  CosemSetResponse& s = ctx->setResponse;
  if (s.results != nullptr) plafFree(ctx, s.results);
  s = CosemSetResponse{};
}

void cleanupAction(CosemClientCtx* ctx) {
  CosemActionResponse& a = ctx->actionResponse;
  if (a.results != nullptr) {
    for (uint64_t i = 0; i < a.count; ++i) freeComplexData(ctx, &a.results[i].returnValue);
    plafFree(ctx, a.results);
  }
  a = CosemActionResponse{};
}

// Copies an answer for sendCommand.
uint16_t copyCommand(CosemClientCtx* ctx, const uint8_t* head, uint64_t headLength, const uint8_t* body,
                     uint64_t bodyLength) {
  const uint64_t total = headLength + bodyLength;
  // commandLength reports the whole answer's length (clipped to 0xFFFF) even when less was copied;
  // capacity 10 with a 4-byte head and 20-byte body copies 4 + 6, reports 24 and returns kNoRoom.
  ctx->commandLength = static_cast<uint16_t>(total > 0xFFFF ? 0xFFFF : total);
  const uint64_t cap = ctx->commandCapacity;
  const uint64_t h = headLength < cap ? headLength : cap;
  if (h != 0) memcpy(ctx->commandOut, head, h);
  const uint64_t b = bodyLength < cap - h ? bodyLength : cap - h;
  if (b != 0) memcpy(ctx->commandOut + h, body, b);
  return total > cap ? static_cast<uint16_t>(kNoRoom) : static_cast<uint16_t>(kOk);
}

}  // namespace

// The classes any service accepts, including the range 8192 to 32767; this is wider than
// typedClass.
bool cosemValidClass(uint16_t c) {
  return c == 1 || (c >= 3 && c <= 12) || c == 15 || (c >= 17 && c <= 23) || (c >= 25 && c <= 29) ||
         (c >= 40 && c <= 48) || c == 55 || (c >= 57 && c <= 59) || c == 61 || c == 62 || c == 64 || c == 65 ||
         c == 67 || (c >= 70 && c <= 74) || (c >= 80 && c <= 86) || (c >= 90 && c <= 92) || (c >= 101 && c <= 105) ||
         (c >= 111 && c <= 113) || c == 115 || (c >= 8192 && c <= 32767);
}

// ---- Response handlers ----------------------------------------------------------------------------

uint16_t processGetResponse(CosemClientCtx* ctx, uint64_t offset, uint64_t length) {
  const uint8_t* a = ctx->rxApdu + offset;
  if (length < 3 || ctx->request == nullptr) return kUnexpectedResponse;
  const bool withList = ctx->request->withList != 0;
  const uint8_t choice = a[1];
  // A normal answer (1) needs a single request and a list answer (3) a list one; block answers (2)
  // fit either.
  if (choice < 1 || choice > 3 || (choice == 1 && withList) || (choice == 3 && !withList)) return kUnexpectedResponse;
  // Only the invoke id nibble is compared; the priority and confirmed bits are not.
  if ((a[2] & 0x0F) != (ctx->invokeIdAndPriority & 0x0F)) return kInvokeIdMismatch;
  if (choice == 1) {
    setReadWindow(ctx, offset + 3, offset + length);
    return decodeSingleResult(ctx, 1);
  }
  if (choice == 3) {
    setReadWindow(ctx, offset + 3, offset + length);
    return decodeResultList(ctx, 12);
  }
  uint16_t rc = collectGetBlock(ctx, a, length);
  // A refused transfer applies to every item: each gets the result and kind 2, and the result is
  // returned.
  if ((rc & 0xFF00) == kTransferRefused) {
    const uint8_t result = static_cast<uint8_t>(rc);
    for (uint64_t i = 0; i < ctx->getResponse.count; ++i) {
      ctx->getResponse.results[i].status = result;
      ctx->getResponse.results[i].kind = 2;
    }
    return result;
  }
  if (rc != kOk) return rc;
  // The data is complete: it takes the message's place and is decoded as an answer in one piece.
  memcpy(ctx->rxApdu, ctx->blockBuffer, ctx->blockFill);
  // readPos goes back to 0 over the gathered data.
  setReadWindow(ctx, 0, ctx->blockFill);
  ctx->blockFill = 0;
  ctx->firstBlockSeen = 0;
  if (withList) return decodeResultList(ctx, 2);
  CosemGetResult& r = ctx->getResponse.results[0];
  r.kind = 2;
  rc = decodeAttribute(ctx, ctx->request->descriptors[0], &r.value);
  r.status = rc;
  return rc;
}

uint16_t processSetResponse(CosemClientCtx* ctx, uint64_t offset, uint64_t length) {
  const uint8_t* a = ctx->rxApdu + offset;
  if (length < 3 || ctx->request == nullptr) return kUnexpectedResponse;
  const bool withList = ctx->request->withList != 0;
  const uint8_t choice = a[1];
  // A single SET takes answers 1 to 3; a list takes 2 (block acknowledged), 4 and 5.
  const bool fits = withList ? (choice == 2 || choice == 4 || choice == 5) : (choice >= 1 && choice <= 3);
  if (!fits) return kUnexpectedResponse;
  if ((a[2] & 0x0F) != (ctx->invokeIdAndPriority & 0x0F)) return kInvokeIdMismatch;
  uint16_t* results = ctx->setResponse.results;
  switch (choice) {
    case 1:
      if (length < 4) return kUnexpectedResponse;
      results[0] = a[3];
      return a[3];
    case 2: {
      if (length < 7) return kUnexpectedResponse;
      // A block acknowledgement fits only while blocks are going out: at least one sent and the
      // last not yet.
      if (ctx->blockSent == 0 || ctx->lastSetBlockSent != 0) return kUnexpectedResponse;
      if (be32(a + 3) != ctx->blockSent) return kBlockOutOfSequence;
      return nextDataBlock(ctx, 0xC1, 0x03);
    }
    case 3: {
      if (length < 8) return kUnexpectedResponse;
      const uint8_t result = a[3];
      // A success for the last block must come after it was sent and carry its number.
      if (result == 0 && (ctx->lastSetBlockSent == 0 || be32(a + 4) != ctx->blockSent)) return kBlockOutOfSequence;
      results[0] = result;
      return result;
    }
    default: {  // 4, 5: a result per item (4: then the last block's number)
      setReadWindow(ctx, offset + 3, offset + length);
      uint64_t count = 0;
      if (!takeLength(ctx, &count)) return kUnexpectedResponse;
      if (count != ctx->request->count) return kResultCountMismatch;
      // count result bytes, plus the 4-byte block number for choice 4, must be present.
      if (remaining(ctx) < count + (choice == 4 ? 4 : 0)) return kUnexpectedResponse;
      bool allSucceeded = true;
      for (uint64_t i = 0; i < count; ++i) allSucceeded = allSucceeded && ctx->rxApdu[ctx->readPos + i] == 0;
      // The block number is checked only when every item succeeded.
      if (choice == 4 && allSucceeded &&
          (ctx->lastSetBlockSent == 0 || be32(ctx->rxApdu + ctx->readPos + count) != ctx->blockSent)) {
        return kBlockOutOfSequence;
      }
      for (uint64_t i = 0; i < count; ++i) results[i] = ctx->rxApdu[ctx->readPos + i];
      return kOk;
    }
  }
}

uint16_t processActionResponse(CosemClientCtx* ctx, uint64_t offset, uint64_t length) {
  const uint8_t* a = ctx->rxApdu + offset;
  if (length < 3 || ctx->request == nullptr) return kUnexpectedResponse;
  const bool withList = ctx->request->withList != 0;
  const uint8_t choice = a[1];
  if (choice < 1 || choice > 4 || (choice == 3 && !withList) || (choice == 1 && withList)) return kUnexpectedResponse;
  if ((a[2] & 0x0F) != (ctx->invokeIdAndPriority & 0x0F)) return kInvokeIdMismatch;
  CosemActionResult* results = ctx->actionResponse.results;
  switch (choice) {
    case 1: {
      setReadWindow(ctx, offset + 3, offset + length);
      const uint16_t rc = decodeActionResult(ctx, results[0]);
      if (rc != kOk) return rc;
      // A success before the meter had every parameter block is out of step.
      if (results[0].status == 0 && ctx->lastSetBlockSent == 0) return kBlockOutOfSequence;
      return results[0].status;
    }
    case 3: {
      setReadWindow(ctx, offset + 3, offset + length);
      uint64_t count = 0;
      if (!takeLength(ctx, &count)) return kUnexpectedResponse;
      if (count != ctx->request->count) return kResultCountMismatch;
      for (uint64_t i = 0; i < count; ++i) {
        const uint16_t rc = decodeActionResult(ctx, results[i]);
        if (rc != kOk) return rc;
      }
      return kOk;
    }
    case 4: {  // the meter took our parameter block and asks for the next
      if (length < 7) return kUnexpectedResponse;
      if (ctx->blockSent == 0 || ctx->lastSetBlockSent != 0) return kUnexpectedResponse;
      if (be32(a + 3) != ctx->blockSent) return kBlockOutOfSequence;
      return nextDataBlock(ctx, 0xC3, 0x06);
    }
    default: {  // 2: return data in blocks (DataBlock-SA)
      // Return data in blocks comes only for a single ACTION and needs 9 bytes: tag, choice,
      // invoke, last, block (4), length.
      if (withList || length < 9) return kUnexpectedResponse;
      // The first block of return data starts an empty collection.
      if (ctx->actionPblockActive == 0) {
        ctx->actionPblockActive = 1;
        ctx->blockFill = 0;
        ctx->firstBlockSeen = 0;
      }
      const bool last = a[3] != 0;
      const uint32_t block = be32(a + 4);
      if (ctx->firstBlockSeen != 0 && block != ctx->lastBlockNumber + 1) return kBlockOutOfSequence;
      uint64_t raw = 0;
      const size_t n = _cosemDecodeLength(a + 8, length - 8, &raw);
      if (n == 0 || raw > length - 8 - n) return kUnexpectedResponse;
      // Unlike GET blocks, return data that would overflow blockBuffer is refused, not cut.
      if (raw > ctx->apduCapacity - ctx->blockFill) return kNoRoom;
      memcpy(ctx->blockBuffer + ctx->blockFill, a + 8 + n, raw);
      ctx->blockFill += raw;
      ctx->firstBlockSeen = 1;
      ctx->lastBlockNumber = block;
      // requestNextBlock builds C3 02 with the invoke byte and the block just taken.
      if (!last) return requestNextBlock(ctx, 0xC3, block);
      memcpy(ctx->rxApdu, ctx->blockBuffer, ctx->blockFill);
      setReadWindow(ctx, 0, ctx->blockFill);
      ctx->blockFill = 0;
      ctx->actionPblockActive = 0;
      results[0].status = 0;
      results[0].hasReturnValue = 1;
      const uint16_t rc = _cosemDecodeVarValue(&results[0].returnValue, ctx);
      if (rc != kOk) results[0].status = rc;
      return rc;
    }
  }
}

uint16_t processCommandResponse(CosemClientCtx* ctx, uint64_t offset, uint64_t length) {
  const uint8_t* a = ctx->rxApdu + offset;
  const uint8_t tag = a[0];
  // Exception and confirmed-service-error answers are copied raw and coded as cosemProcess codes
  // them.
  if (tag == 0xD8) {
    copyCommand(ctx, a, length, nullptr, 0);
    return exceptionCode(a, length);
  }
  if (tag == 0x0E) {
    copyCommand(ctx, a, length, nullptr, 0);
    return serviceErrorCode(a, length);
  }
  const bool service = tag == 0xC4 || tag == 0xC5 || tag == 0xC7;
  // The invoke id is checked only for service answers of at least 3 bytes.
  if (service && length >= 3 && (a[2] & 0x0F) != (ctx->invokeIdAndPriority & 0x0F)) return kInvokeIdMismatch;
  if (tag == 0xC4 && length >= 2 && a[1] == 0x02) {
    const uint16_t rc = collectGetBlock(ctx, a, length);
    if ((rc & 0xFF00) == kTransferRefused) {
      // A refused block transfer is handed back as a get-response-normal carrying the
      // data-access-result: C4 01, invoke byte, 01, result.
      const uint8_t refused[5] = {0xC4, 0x01, ctx->invokeIdAndPriority, 0x01, static_cast<uint8_t>(rc)};
      const uint16_t copied = copyCommand(ctx, refused, 5, nullptr, 0);
      return copied != kOk ? copied : static_cast<uint8_t>(rc);
    }
    if (rc != kOk) return rc;
    // One answer in place of the blocks: get-response-normal (00 and the Data) or -with-list.
    const uint8_t head[4] = {0xC4, static_cast<uint8_t>(ctx->commandWithList ? 0x03 : 0x01),
                             ctx->invokeIdAndPriority, 0x00};
    const uint16_t copied =
        copyCommand(ctx, head, ctx->commandWithList ? 3 : 4, ctx->blockBuffer, ctx->blockFill);
    ctx->blockFill = 0;
    ctx->firstBlockSeen = 0;
    return copied;
  }
  const uint16_t copied = copyCommand(ctx, a, length, nullptr, 0);
  if (copied != kOk) return copied;
  // A refusal in a plain answer becomes the return: the data-access-result of a normal GET, or the
  // result byte of a normal SET or ACTION.
  if (length >= 5 && tag == 0xC4 && a[1] == 0x01 && a[3] == 0x01) return a[4];
  if (length >= 4 && (tag == 0xC5 || tag == 0xC7) && a[1] == 0x01) return a[3];
  return kOk;
}

// ---- Services -------------------------------------------------------------------------------------

CosemGetResponse* getData(CosemClientCtx* ctx, const CosemRequestList* list, uint8_t highPriority, uint8_t confirmed,
                          uint8_t invokeId, const void* reserved, int8_t securityPolicyCode,
                          CosemInvocationCounter* invocationCounter) {
  (void)reserved;
  if (ctx == nullptr || !validList(list)) return nullptr;
  ContextLock lock(ctx);
  if (!validPolicy(ctx, securityPolicyCode) || ctx->txApdu == nullptr) return nullptr;
  cleanupGet(ctx);
  // The result records exist before the request goes out, each kFailure until an answer sets it.
  auto* results = static_cast<CosemGetResult*>(plafAlloc2(ctx, list->count * sizeof(CosemGetResult)));
  if (results == nullptr) return nullptr;
  for (uint64_t i = 0; i < list->count; ++i) results[i].status = kFailure;
  ctx->getResponse = CosemGetResponse{results, kFailure, list->count};
  resetServiceState(ctx);
  ctx->request = list;
  ctx->invokeIdAndPriority = invokeByte(invokeId, highPriority, confirmed);
  uint16_t rc = prepare(ctx, list, securityPolicyCode, invocationCounter);
  if (rc == kOk) {
    const size_t start = beginRequest(ctx);
    bool ok = putByte(ctx, 0xC0) && putByte(ctx, list->withList != 0 ? 0x03 : 0x01) &&
              putByte(ctx, ctx->invokeIdAndPriority) && (list->withList == 0 || putLengthField(ctx, list->count));
    for (uint64_t i = 0; ok && i < list->count; ++i) {
      const CosemAttributeDescriptor& d = list->descriptors[i];
      ok = putU16(ctx, d.classId) && putBytes(ctx, d.logicalName, 6) && putByte(ctx, d.attributeId & 0x7F);
      if (ok) {
        // Selective access parameters follow each descriptor; an encoder error is kept as the
        // result.
        rc = cosemEncodeSelParamas(&d.access, ctx, d.classId, d.attributeId, d.variant);
        ok = rc == kOk;
      }
    }
    // A put that failed with no encoder error means txApdu ran out of room.
    if (!ok && rc == kOk) rc = kNoRoom;
    if (rc == kOk) rc = sealRequest(ctx, start);
    if (rc == kOk) rc = send(ctx, kServiceGet, confirmed);
    // No answer comes for an unconfirmed request, so a successful send marks every item OK.
    if (rc == kOk && confirmed == 0) {
      for (uint64_t i = 0; i < list->count; ++i) results[i].status = kOk;
    }
  }
  // The context's record is returned even on failure, with the status set; it stays until
  // cleanupMemory or the next getData.
  ctx->getResponse.status = rc;
  endService(ctx, invocationCounter);
  return &ctx->getResponse;
}

namespace {

// SET and ACTION share everything but their tags and records.
uint16_t runDataService(CosemClientCtx* ctx, const CosemRequestList* list, bool action, uint8_t confirmed,
                        int8_t policy, const CosemInvocationCounter* counter) {
  uint16_t rc = prepare(ctx, list, policy, counter);
  if (rc != kOk) return rc;
  if (!action) {
    for (uint64_t i = 0; i < list->count; ++i) {
      const CosemAttributeDescriptor& d = list->descriptors[i];
      if (d.value == nullptr) return kFailure;
      if ((d.attributeId & 0x80) == 0 && (d.attributeId & 0x7F) == 1) return kFailure;  // the logical name
    }
  }
  // With a list the count's length field plus 10 bytes per descriptor must stay within 500 bytes.
  if (list->withList != 0 && lengthFieldSize(list->count) + list->count * 10 > 500) return kNoRoom;
  // The data is encoded first so its size decides between one APDU and blocks.
  rc = encodeItemData(ctx, list);
  if (rc != kOk) return rc;
  rc = buildDataRequest(ctx, list, action, confirmed);
  if (rc != kOk) return rc;
  return send(ctx, action ? kServiceAction : kServiceSet, confirmed);
}

}  // namespace

CosemSetResponse* setData(CosemClientCtx* ctx, const CosemRequestList* list, uint8_t highPriority, uint8_t confirmed,
                          uint8_t invokeId, const void* reserved, int8_t securityPolicyCode,
                          CosemInvocationCounter* invocationCounter) {
  (void)reserved;
  if (ctx == nullptr || !validList(list)) return nullptr;
  ContextLock lock(ctx);
  if (!validPolicy(ctx, securityPolicyCode) || ctx->txApdu == nullptr) return nullptr;
  cleanupSet(ctx);
  auto* results = static_cast<uint16_t*>(plafAlloc2(ctx, list->count * sizeof(uint16_t)));
  if (results == nullptr) return nullptr;
  for (uint64_t i = 0; i < list->count; ++i) results[i] = kFailure;
  ctx->setResponse = CosemSetResponse{list->count, results, kFailure};
  resetServiceState(ctx);
  ctx->request = list;
  ctx->invokeIdAndPriority = invokeByte(invokeId, highPriority, confirmed);
  const uint16_t rc = runDataService(ctx, list, false, confirmed, securityPolicyCode, invocationCounter);
  if (rc == kOk && confirmed == 0) {
    for (uint64_t i = 0; i < list->count; ++i) results[i] = kOk;
  }
  ctx->setResponse.status = rc;
  endService(ctx, invocationCounter);
  return &ctx->setResponse;
}

CosemActionResponse* executeAction(CosemClientCtx* ctx, const CosemRequestList* list, uint8_t highPriority,
                                   uint8_t confirmed, uint8_t invokeId, const void* reserved,
                                   int8_t securityPolicyCode, CosemInvocationCounter* invocationCounter) {
  (void)reserved;
  if (ctx == nullptr || !validList(list)) return nullptr;
  ContextLock lock(ctx);
  if (!validPolicy(ctx, securityPolicyCode) || ctx->txApdu == nullptr) return nullptr;
  cleanupAction(ctx);
  auto* results = static_cast<CosemActionResult*>(plafAlloc2(ctx, list->count * sizeof(CosemActionResult)));
  if (results == nullptr) return nullptr;
  for (uint64_t i = 0; i < list->count; ++i) results[i].status = kFailure;
  ctx->actionResponse = CosemActionResponse{results, kFailure, list->count};
  resetServiceState(ctx);
  ctx->request = list;
  ctx->invokeIdAndPriority = invokeByte(invokeId, highPriority, confirmed);
  const uint16_t rc = runDataService(ctx, list, true, confirmed, securityPolicyCode, invocationCounter);
  if (rc == kOk && confirmed == 0) {
    for (uint64_t i = 0; i < list->count; ++i) results[i].status = kOk;
  }
  ctx->actionResponse.status = rc;
  endService(ctx, invocationCounter);
  return &ctx->actionResponse;
}

uint16_t sendCommand(CosemClientCtx* ctx, const uint8_t* apdu, uint16_t apduLength, uint8_t* response,
                     uint16_t responseCapacity, uint16_t* responseLength, uint8_t highPriority, uint8_t confirmed,
                     uint8_t invokeId, int8_t securityPolicyCode, CosemInvocationCounter* invocationCounter) {
  if (ctx == nullptr || responseLength == nullptr || responseCapacity == 0 || response == nullptr) return kFailure;
  *responseLength = 0;
  if (apdu == nullptr || apduLength == 0) return kFailure;
  ContextLock lock(ctx);
  if (!validPolicy(ctx, securityPolicyCode) || ctx->txApdu == nullptr) return kFailure;
  resetServiceState(ctx);
  // rawResponse marks the answer to be copied as it is into the caller's buffer through
  // commandOut.
  ctx->rawResponse = 1;
  uint16_t rc = portReady(ctx) ? chooseProtection(ctx, securityPolicyCode, invocationCounter)
                                : static_cast<uint16_t>(kPortClosed);
  if (rc == kOk) {
    // An APDU longer than 3 bytes supplies its own third byte as the invoke byte answers are
    // matched against; shorter ones use one built from the arguments.
    ctx->invokeIdAndPriority = apduLength > 3 ? apdu[2] : invokeByte(invokeId, highPriority, confirmed);
    // A GET with list (C0 03) has its block answer rebuilt with the list head.
    ctx->commandWithList = apduLength >= 2 && apdu[0] == 0xC0 && apdu[1] == 0x03 ? 1 : 0;
    ctx->commandOut = response;
    ctx->commandCapacity = responseCapacity;
    ctx->commandLength = 0;
    const size_t start = beginRequest(ctx);
    rc = putBytes(ctx, apdu, apduLength) ? sealRequest(ctx, start) : static_cast<uint16_t>(kNoRoom);
    if (rc == kOk) rc = send(ctx, kServiceCommand, confirmed);
    *responseLength = ctx->commandLength;
  }
  // commandOut is cleared so no later answer writes into the caller's buffer after this call
  // returns.
  ctx->commandOut = nullptr;
  endService(ctx, invocationCounter);
  return rc;
}

void cleanupMemory(CosemClientCtx* ctx) {
  if (ctx == nullptr) return;
  // The GET record is released under the context lock so it cannot race a running service.
  ContextLock lock(ctx);
  cleanupGet(ctx);
}

void cleanUpMemoryForSet(CosemClientCtx* ctx) {
  if (ctx == nullptr) return;
  ContextLock lock(ctx);
  cleanupSet(ctx);
}

void cleanupActionMemory(CosemClientCtx* ctx) {
  if (ctx == nullptr) return;
  ContextLock lock(ctx);
  cleanupAction(ctx);
}

}  // namespace kel::dlms::stack
