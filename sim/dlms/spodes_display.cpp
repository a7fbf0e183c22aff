// The SPODES meter's display lists: two profile generic objects (class 7 version 1) whose capture
// objects are what the display can show (0.0.21.0.1.255) and what it shows (0.0.21.0.2.255,
// writable), with the display parameters: the scroll period (attribute 4 of the shown list), on
// the maker's meter two more settings in attributes 7 and 8 of that list, and 0.0.96.4.1.255.
#include <cstring>

#include "dlms/spodes_catalogue.h"

namespace kel::sim::dlms {

namespace {

// A display list: capture objects kept in a fixed table; buffer empty.
class DisplayList final : public CosemObject {
 public:
  static constexpr size_t kMaxItems = 64;
  struct Item {
    uint16_t classId;
    Obis ln;
    int8_t attribute;
    uint16_t dataIndex;
  };

  DisplayList(const Obis& ln, const std::vector<Item>& items, const DisplayList* choices, bool makers)
      : CosemObject(7, 1, ln, 8, 2), choices_(choices) {
    count_ = std::min(items.size(), kMaxItems);
    std::copy(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count_), items_);
    auto& a = attributes_;
    a[1].get = [](Context&, const Selection*, Writer& out) {
      out.array(0);
      return uint8_t{kSuccess};
    };
    a[2].get = [this](Context&, const Selection*, Writer& out) {
      out.array(count_);
      for (size_t i = 0; i < count_; ++i) {
        out.structure(4);
        out.longUnsigned(items_[i].classId);
        out.octetString(items_[i].ln.data(), 6);
        out.integer(items_[i].attribute);
        out.longUnsigned(items_[i].dataIndex);
      }
      return uint8_t{kSuccess};
    };
    setValue(4, Value::doubleLongUnsigned(choices == nullptr ? 0 : 10));
    setValue(5, Value::enumerated(1));
    setValue(6, Value::structure({Value::longUnsigned(0), Value::octetString(std::vector<uint8_t>(6, 0)),
                                  Value::integer(0), Value::longUnsigned(0)}));
    // The maker's meter keeps two display settings in attributes 7 and 8 of the shown list;
    // other meters show one row in use of one.
    const bool settings = choices != nullptr && makers;
    setValue(7, Value::doubleLongUnsigned(settings ? 15 : 1));
    setValue(8, Value::doubleLongUnsigned(settings ? 3 : 1));
    if (choices != nullptr) {
      a[2].access = kReadWrite;
      a[2].set = [this](Context& ctx, Reader& in) { return setItems(ctx, in); };
      a[3].access = kReadWrite;
      if (settings) a[6].access = a[7].access = kReadWrite;
    }
    for (auto& m : methods_) {
      m.call = [](Context&, Reader* params, Writer&) {
        if (params != nullptr && !params->skipValue()) return uint8_t{kTypeUnmatched};
        return uint8_t{kSuccess};
      };
    }
  }

  bool offers(uint16_t classId, const Obis& ln, int8_t attribute) const {
    for (size_t i = 0; i < count_; ++i) {
      if (items_[i].classId == classId && items_[i].ln == ln && items_[i].attribute == attribute) return true;
    }
    return false;
  }

 private:
  // A new list: each item one the display can show; 64 at most.
  uint8_t setItems(Context&, Reader& in) {
    if (!in.expect(kArray)) return kTypeUnmatched;
    const size_t n = in.length();
    if (!in.ok()) return kTypeUnmatched;
    if (n > kMaxItems) return kOtherReason;
    Item items[kMaxItems];
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* ln = nullptr;
      size_t length = 0;
      if (!in.expect(kStructure) || in.length() != 4 || in.peek() != kLongUnsigned) return kTypeUnmatched;
      items[i].classId = static_cast<uint16_t>(in.integerValue());
      if (!in.octetString(ln, length) || length != 6 || in.peek() != kInteger) return kTypeUnmatched;
      std::memcpy(items[i].ln.data(), ln, 6);
      items[i].attribute = static_cast<int8_t>(in.integerValue());
      if (in.peek() != kLongUnsigned) return kTypeUnmatched;
      items[i].dataIndex = static_cast<uint16_t>(in.integerValue());
    }
    if (!in.ok() || !in.atEnd()) return kTypeUnmatched;
    for (size_t i = 0; i < n; ++i) {
      if (!choices_->offers(items[i].classId, items[i].ln, items[i].attribute)) return kOtherReason;
    }
    std::copy(items, items + n, items_);
    count_ = n;
    return kSuccess;
  }

  const DisplayList* choices_;
  Item items_[kMaxItems];
  size_t count_ = 0;
};

}  // namespace

void SpodesBuilder::display() {
  using Item = DisplayList::Item;
  std::vector<Item> all = {{8, obis(0, 0, 1, 0, 0, 255), 2, 0}};
  for (uint8_t c = 1; c <= 4; ++c) {
    for (uint8_t t = 0; t <= SpodesMeter::kTariffs; ++t) all.push_back({3, obis(1, 0, c, 8, t, 255), 2, 0});
  }
  // Every instant register of the meter, the maximum demand, temperature, tariff, serial number.
  const std::vector<ProfileGeneric::CaptureObject>& instants = m->profile(SpodesProfile::kInstant)->captureObjects();
  for (size_t i = 1; i < instants.size(); ++i) {
    if (instants[i].logicalName[3] == 7 && instants[i].logicalName[2] != 81) all.push_back({3, instants[i].logicalName, 2, 0});
  }
  all.push_back({4, obis(1, 0, 1, 6, 0, 255), 2, 0});
  all.push_back({3, obis(0, 0, 96, 9, 0, 255), 2, 0});
  all.push_back({1, obis(0, 0, 96, 14, 0, 255), 2, 0});
  all.push_back({1, obis(0, 0, 96, 1, 0, 255), 2, 0});
  const bool three = o.threePhase;
  std::vector<Item> shown = {{8, obis(0, 0, 1, 0, 0, 255), 2, 0}};
  for (uint8_t t = 0; t <= SpodesMeter::kTariffs; ++t) shown.push_back({3, obis(1, 0, 1, 8, t, 255), 2, 0});
  shown.push_back({3, obis(1, 0, 2, 8, 0, 255), 2, 0});
  shown.push_back({3, obis(1, 0, 3, 8, 0, 255), 2, 0});
  shown.push_back({3, three ? obis(1, 0, 32, 7, 0, 255) : obis(1, 0, 12, 7, 0, 255), 2, 0});
  shown.push_back({3, three ? obis(1, 0, 31, 7, 0, 255) : obis(1, 0, 11, 7, 0, 255), 2, 0});
  shown.push_back({3, obis(1, 0, 1, 7, 0, 255), 2, 0});
  shown.push_back({1, obis(0, 0, 96, 14, 0, 255), 2, 0});
  auto choices = std::make_unique<DisplayList>(obis(0, 0, 21, 0, 1, 255), all, nullptr, o.makersMeter);
  const DisplayList* offered = choices.get();
  add(std::move(choices));
  add(std::make_unique<DisplayList>(obis(0, 0, 21, 0, 2, 255), shown, offered, o.makersMeter));
  data(obis(0, 0, 96, 4, 1, 255), Value::unsigned8(2), kReadWrite);
}

}  // namespace kel::sim::dlms
