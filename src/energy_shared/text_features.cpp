// Russian display texts of meter descriptors: names of the SPODES energy registers and the names and
// values of the three-phase meters' feature list. The texts are the meters' own display wording and are
// kept exactly, spelling included.
#include <cstdio>
#include <cstring>

#include "kelmora/energy_text.h"

namespace kel::energy_shared {
namespace {

// SPODES register 1.0.C.6.E.255: the name for C = 1..4, followed by the tariff digit E.
constexpr const char* kSpodesEnergyNames[4] = {
    "Прямая активная энергия Т",
    "Обратнай активная энергия Т",
    "Прямая реактивная энергия Т",
    "Обратная реактивная энергия Т",
};

// Feature names by feature number 1..37.
constexpr const char* kFeatureNames[37] = {
    "Класс точности энергии A+",  // 1
    "Класс точности энергии R+",  // 2
    "Номинальное напряжение",  // 3
    "Номинальный ток",  // 4
    "Число направлений",  // 5
    "Температурный диапазон",  // 6
    "Учет профиля сред. мощности",  // 7
    "Число фаз",  // 8
    "Постояннная счетчика",  // 9
    "Суммирование фаз",  // 10
    "Тарификатор",  // 11
    "Тип счетчика",  // 12
    "Вариант исполнения",  // 13
    "Объем энергонезавис. памяти",  // 14
    "Модем PLC",  // 15
    "Модем GSM",  // 16
    "IRDA порт",  // 17
    "Интерфейс-1",  // 18
    "Внешнее питание",  // 19
    "Электронная пломба",  // 20
    "Интерфейс-2",  // 21
    "Встроенное питание интерфейса-1",  // 22
    "Контроль ПКЭ",  // 23
    "Пофазный учет энергии A+",  // 24
    "Оптопорт",  // 25
    "Встроенное реле",  // 26
    "Подсветка ЖКИ",  // 27
    "Потарифный учет макс. мощности",  // 28
    "Электронная пломба клеммной коробки",  // 29
    "Расширенный перечень массивов",  // 30
    "Протокол",  // 31
    "Модем PLC2",  // 32
    "Второй профиль мощности",  // 33
    "Элект. пломба модульного отсека",  // 34
    "Перекл. тарифов внеш. напряжением",  // 35
    "Управление внешней нагрузкой",  // 36
    "Измерение тока в нуле",  // 37
};

constexpr const char* kFlagPresent = "есть";
constexpr const char* kFlagAbsent = "нет";

// Enumeration texts of kind 5 by the Mode field.
constexpr const char* kModeTexts[6] = {"с учетом знака", "по модулю", "внутренний", "внешний", "резерв", "нет"};

// Units appended by UnitCode 1..5.
constexpr const char* kUnits[5] = {" В", " A", " %", " гр. Цельсия", " имп. КВт/час"};

}  // namespace
}  // namespace kel::energy_shared

using namespace kel::energy_shared;

extern "C" {

KEL_API Kel_Result Kel_EnergyShared_FeatureParams_DecodeSpodesParams(const uint8_t* obis, char* text) {
  if (obis == nullptr || text == nullptr) return KEL_E_INVALID_ARG;
  const uint8_t c = obis[2];
  const uint8_t e = obis[4];
  if (obis[0] != 1 || obis[1] != 0 || c < 1 || c > 4 || obis[3] != 6 || e > 4 || obis[5] != 255) return KEL_OK;
  std::snprintf(text, KEL_ENERGYSHARED_SPODES_NAME_SIZE, "%s%u", kSpodesEnergyNames[c - 1], static_cast<unsigned>(e));
  return KEL_OK;
}

KEL_API Kel_Result Kel_EnergyShared_FeatureParams_DecodeParams(char* nameText, char* valueText,
                                                               Kel_EnergyShared_FeatureParams feature) {
  if (nameText == nullptr || valueText == nullptr) return KEL_E_INVALID_ARG;
  if (feature.Number >= 1 && feature.Number <= 37) {
    std::snprintf(nameText, KEL_ENERGYSHARED_FEATURE_NAME_SIZE, "%s", kFeatureNames[feature.Number - 1]);
  }

  constexpr size_t kValueSize = KEL_ENERGYSHARED_FEATURE_VALUE_SIZE;
  switch (feature.Kind) {
    case 1:
      std::snprintf(valueText, kValueSize, "%s", feature.Flag == 1 ? kFlagPresent : kFlagAbsent);
      break;
    case 2:
      std::snprintf(valueText, kValueSize, "%.1f", feature.FloatValue);
      break;
    case 3:
      std::snprintf(valueText, kValueSize, "%u", feature.IntValue);
      break;
    case 4:
      std::snprintf(valueText, kValueSize, "%.*s", static_cast<int>(strnlen(feature.Text, sizeof feature.Text)),
                    feature.Text);
      break;
    case 5:
      if (feature.Mode < 6) std::snprintf(valueText, kValueSize, "%s", kModeTexts[feature.Mode]);
      break;
    default:
      break;
  }

  if (feature.UnitCode >= 1 && feature.UnitCode <= 5) {
    // Appended only behind a terminated text, and only as far as the 40 bytes hold it.
    const size_t length = strnlen(valueText, kValueSize);
    if (length < kValueSize) std::snprintf(valueText + length, kValueSize - length, "%s", kUnits[feature.UnitCode - 1]);
  }
  return KEL_OK;
}

}  // extern "C"
