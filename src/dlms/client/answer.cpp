// The last answer of a client: the stack's decoded value tree and its public view, a tree of
// Kel_Dlms_ValueParams built on first use in one block from the stack's allocation hook (released with
// the answer). A compact array is shown as an array.
#include <cstring>

#include "dlms/client/internal.h"
#include "dlms/stack/axdr.h"
#include "dlms/stack/hooks.h"

namespace kel::dlms::client {

namespace {

bool isContainer(uint8_t type) {
  return type == stack::kTagArray || type == stack::kTagStructure || type == stack::kTagCompactArray;
}

const CosemValue* childrenOf(const CosemValue* v) { return static_cast<const CosemValue*>(v->data); }

}  // namespace

uint64_t viewNodes(const CosemValue* v) {
  uint64_t n = 1;
  if (isContainer(v->type) && v->data != nullptr) {
    for (uint64_t i = 0; i < v->length; ++i) n += viewNodes(&childrenOf(v)[i]);
  }
  return n;
}

// Children of a node take consecutive places from next, so GetArray_ValueParams indexes a table.
void fillView(const CosemValue* v, Kel_Dlms_ValueParams* node, Kel_Dlms_ValueParams*& next) {
  *node = Kel_Dlms_ValueParams{};
  node->Tag = v->type == stack::kTagCompactArray ? uint32_t{stack::kTagArray} : uint32_t{v->type};
  node->Length = static_cast<uint32_t>(v->length > UINT32_MAX ? UINT32_MAX : v->length);
  if (!isContainer(v->type)) {
    node->Data = v->data;
    return;
  }
  if (v->data == nullptr) {
    node->Length = 0;
    return;
  }
  Kel_Dlms_ValueParams* table = next;
  next += v->length;
  node->Data = table;
  for (uint64_t i = 0; i < v->length; ++i) fillView(&childrenOf(v)[i], &table[i], next);
}

void dropAnswer(ClientState& s) {
  if (s.view != nullptr) {
    void* p = s.view;
    stack::plafFree2(s.stackCtx, &p);
  }
  s.view = nullptr;
  s.viewCount = 0;
  s.answer = nullptr;
  s.hasAnswer = 0;
  s.answerResult = 0;
  s.answerClass = 0;
  s.answerAttribute = 0;
}

void adoptAnswer(ClientState& s, const CosemValue* root, uint8_t result, uint16_t classId, uint8_t attribute) {
  dropAnswer(s);
  s.hasAnswer = 1;
  s.answer = root;
  s.answerResult = result;
  s.answerClass = classId;
  s.answerAttribute = attribute;
}

uint32_t answerRoot(ClientState& s, const Kel_Dlms_ValueParams** root) {
  *root = nullptr;
  if (s.hasAnswer == 0) return KEL_E_INVALID_ARG;
  if (s.answerResult != 0 || s.answer == nullptr) return KEL_E_NOT_READY;
  if (s.view == nullptr) {
    const uint64_t count = viewNodes(s.answer);
    auto* block = static_cast<Kel_Dlms_ValueParams*>(stack::plafAlloc2(s.stackCtx, count * sizeof(Kel_Dlms_ValueParams)));
    if (block == nullptr) return KEL_E_NO_MEMORY;
    Kel_Dlms_ValueParams* next = block + 1;
    fillView(s.answer, block, next);
    s.view = block;
    s.viewCount = count;
  }
  *root = s.view;
  return KEL_OK;
}

}  // namespace kel::dlms::client
