// Byte layout of the shared value records and of the meter interface records on the 64-bit Linux ABI.
// Bindings in other languages declare these records field by field; a change here is an ABI change
// (bump KELMORA_ABI_MAJOR).
#include <cstddef>

#include "kelmora/energy_values.h"
#include "kelmora/meter_interface.h"

// KEL_FIELD and KEL_SIZE turn every expected offset and size into a compile-time check, so the
// test passes by building at all. The message is the stringized type and field name, so a failed
// build reports, for example, "Kel_EnergyShared_Value.Quality".
#define KEL_FIELD(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)
#define KEL_SIZE(type, size) static_assert(sizeof(type) == (size), "sizeof " #type)

// Every number below assumes 8-byte pointers and 8-byte-aligned doubles. On any other ABI the
// build stops here, not at a confusing offset mismatch further down.
static_assert(sizeof(void*) == 8 && alignof(double) == 8, "layouts below are those of LP64");

KEL_SIZE(Kel_DateTime, 16);

KEL_FIELD(Kel_EnergyShared_Value, ValueType, 0);
// Value starts at 8, so ValueType and any padding together fill the first 8 bytes. Quality at 16
// and TariffRate at 20 then end exactly at the record size of 24, leaving no tail padding.
KEL_FIELD(Kel_EnergyShared_Value, Value, 8);
KEL_FIELD(Kel_EnergyShared_Value, Quality, 16);
KEL_FIELD(Kel_EnergyShared_Value, TariffRate, 20);
KEL_SIZE(Kel_EnergyShared_Value, 24);

KEL_FIELD(Kel_EnergyShared_ReadInstantsParams, Types, 0);
// TypesCount sits right after a 276-byte Types area, and 276 + 4 = 280 leaves no tail padding.
KEL_FIELD(Kel_EnergyShared_ReadInstantsParams, TypesCount, 276);
KEL_SIZE(Kel_EnergyShared_ReadInstantsParams, 280);

KEL_FIELD(Kel_EnergyShared_InstantValues, Values, 0);
KEL_FIELD(Kel_EnergyShared_InstantValues, ValuesCount, 1656);
// The record ends 8 bytes after ValuesCount. A binding that declares only a 4-byte count must
// still reserve those bytes for the sizes to match.
KEL_SIZE(Kel_EnergyShared_InstantValues, 1664);

KEL_FIELD(Kel_EnergyShared_ProfileRecord, DateTime, 0);
// Values begins right after DateTime, which fills 16 bytes just as Kel_DateTime does.
KEL_FIELD(Kel_EnergyShared_ProfileRecord, Values, 16);
KEL_FIELD(Kel_EnergyShared_ProfileRecord, ValuesCount, 1936);
KEL_SIZE(Kel_EnergyShared_ProfileRecord, 1944);

KEL_FIELD(Kel_EnergyShared_ReadProfileParams, StartTime, 0);
KEL_FIELD(Kel_EnergyShared_ReadProfileParams, EndTime, 16);
KEL_SIZE(Kel_EnergyShared_ReadProfileParams, 32);

KEL_FIELD(Kel_EnergyShared_PassportParam, ParamType, 0);
KEL_FIELD(Kel_EnergyShared_PassportParam, ParamValue, 8);
KEL_SIZE(Kel_EnergyShared_PassportParam, 16);

KEL_FIELD(Kel_EnergyShared_Passport, SerialNumber, 0);
// MeterType at 30, MetrologyVersion at 80 and CommunicateVersion at 100 are not multiples of 8. A
// binding therefore has to keep these leading fields byte-packed, with no alignment gaps between
// them.
KEL_FIELD(Kel_EnergyShared_Passport, MeterType, 30);
KEL_FIELD(Kel_EnergyShared_Passport, MetrologyVersion, 80);
KEL_FIELD(Kel_EnergyShared_Passport, CommunicateVersion, 100);
KEL_FIELD(Kel_EnergyShared_Passport, MeterCreateDate, 120);
KEL_FIELD(Kel_EnergyShared_Passport, PointData, 136);
KEL_FIELD(Kel_EnergyShared_Passport, Params, 208);
KEL_FIELD(Kel_EnergyShared_Passport, ParamsCount, 368);
KEL_SIZE(Kel_EnergyShared_Passport, 376);

KEL_FIELD(Kel_EnergyShared_LcdValue, ValueType, 0);
KEL_FIELD(Kel_EnergyShared_LcdValue, TariffRate, 4);
KEL_SIZE(Kel_EnergyShared_LcdValue, 8);

KEL_FIELD(Kel_EnergyShared_LcdValueList, Values, 0);
KEL_FIELD(Kel_EnergyShared_LcdValueList, ValuesCount, 800);
// 800 + 4 = 804 with no tail padding, so this list must have an alignment of at most 4.
KEL_SIZE(Kel_EnergyShared_LcdValueList, 804);

KEL_FIELD(Kel_EnergyShared_SettingsValues, Type, 0);
KEL_FIELD(Kel_EnergyShared_SettingsValues, Value, 8);
KEL_FIELD(Kel_EnergyShared_SettingsValues, ValuesCount, 16);
KEL_SIZE(Kel_EnergyShared_SettingsValues, 24);

KEL_FIELD(Kel_EnergyShared_DateRange, Start, 0);
KEL_FIELD(Kel_EnergyShared_DateRange, End, 16);
KEL_SIZE(Kel_EnergyShared_DateRange, 32);

KEL_FIELD(Kel_MeterCreateParams, Client, 0);
KEL_FIELD(Kel_MeterCreateParams, LockTimeout, 8);
KEL_FIELD(Kel_MeterCreateParams, Options, 12);
KEL_SIZE(Kel_MeterCreateParams, 16);

KEL_FIELD(Kel_MeterHead, Params, 0);
// From OwnLockChannel on, every offset is written in terms of sizeof(Kel_SerialChannel). A change
// in the channel record's size moves Channel and OwnLockName with it, and these checks follow it.
KEL_FIELD(Kel_MeterHead, OwnLockChannel, 16);
KEL_FIELD(Kel_MeterHead, Channel, 16 + sizeof(Kel_SerialChannel));
KEL_FIELD(Kel_MeterHead, OwnLockName, 24 + sizeof(Kel_SerialChannel));
// The head ends exactly at the end of the lock name, so KEL_METER_LOCK_NAME_SIZE leaves no padding
// after it.
KEL_SIZE(Kel_MeterHead, 24 + sizeof(Kel_SerialChannel) + KEL_METER_LOCK_NAME_SIZE);

KEL_FIELD(Kel_MeterPowerLimit, Enabled, 0);
KEL_FIELD(Kel_MeterPowerLimit, Limit, 8);
KEL_FIELD(Kel_MeterPowerLimit, Period, 16);
KEL_SIZE(Kel_MeterPowerLimit, 24);

KEL_FIELD(Kel_MeterScheduleWriteRequest, ActivationTime, 0);
KEL_SIZE(Kel_MeterScheduleWriteRequest, 16);

// The interface is 27 pointer-sized words in table order.
KEL_SIZE(Kel_MeterInterface, KEL_METER_INTERFACE_WORDS * sizeof(void*));
// Slot n sits at n × 8. Inserting, removing or reordering an entry shifts every later slot, and a
// binding calling through the table by position would then call the wrong function.
KEL_FIELD(Kel_MeterInterface, Meter, 0 * 8);
KEL_FIELD(Kel_MeterInterface, ReadLogicalDeviceName, 1 * 8);
KEL_FIELD(Kel_MeterInterface, ReadSerialNumber, 2 * 8);
KEL_FIELD(Kel_MeterInterface, ReadTime, 3 * 8);
KEL_FIELD(Kel_MeterInterface, WriteTime, 4 * 8);
KEL_FIELD(Kel_MeterInterface, ReadPassport, 5 * 8);
KEL_FIELD(Kel_MeterInterface, ReadInstantValues, 6 * 8);
KEL_FIELD(Kel_MeterInterface, ReadInstantEnergy, 7 * 8);
KEL_FIELD(Kel_MeterInterface, ReadEnergyLoadPeriod, 8 * 8);
KEL_FIELD(Kel_MeterInterface, ReadEnergyAdditionalProfilePeriod, 9 * 8);
KEL_FIELD(Kel_MeterInterface, ReadEnergyLoad, 10 * 8);
KEL_FIELD(Kel_MeterInterface, ReadEnergyAdditionalProfile, 11 * 8);
KEL_FIELD(Kel_MeterInterface, ReadEnergyDay, 12 * 8);
KEL_FIELD(Kel_MeterInterface, ReadEnergyMonth, 13 * 8);
KEL_FIELD(Kel_MeterInterface, ReadEvents, 14 * 8);
KEL_FIELD(Kel_MeterInterface, ReadLoadState, 15 * 8);
KEL_FIELD(Kel_MeterInterface, WriteLoadState, 16 * 8);
KEL_FIELD(Kel_MeterInterface, ReadPowerLimit, 17 * 8);
KEL_FIELD(Kel_MeterInterface, WritePowerLimit, 18 * 8);
KEL_FIELD(Kel_MeterInterface, ReadTariffSchedule, 19 * 8);
KEL_FIELD(Kel_MeterInterface, WriteTariffSchedule, 20 * 8);
KEL_FIELD(Kel_MeterInterface, ReadLcdAllValues, 21 * 8);
KEL_FIELD(Kel_MeterInterface, ReadLcdActiveValues, 22 * 8);
KEL_FIELD(Kel_MeterInterface, WriteLcdActiveValues, 23 * 8);
KEL_FIELD(Kel_MeterInterface, ReadSettings, 24 * 8);
KEL_FIELD(Kel_MeterInterface, WriteSettings, 25 * 8);
// DisposeContext is slot 26, the last of the 27 words, so the table ends at byte 216.
KEL_FIELD(Kel_MeterInterface, DisposeContext, 26 * 8);

// Value-type numbers that other layers and hosts hard-code.
static_assert(KEL_VT_ENERGY_A_PH3_Q4 == 24 && KEL_VT_ENERGY_R_IMPORT == 25 && KEL_VT_ENERGY_S_PH3_Q4 == 72);
// Together with the line before, these spot checks cover value-type numbers from 24 to 222.
// Inserting or removing an enumerator ahead of any of them fails the build.
static_assert(KEL_VT_PERIOD_ENERGY_S_EXPORT == 78 && KEL_VT_POWER_P_IMPORT == 79 && KEL_VT_POWER_S_PH3_Q4 == 150);
static_assert(KEL_VT_MAXIMUM_POWER_S_EXPORT == 162 && KEL_VT_CURRENT_PH1 == 163 && KEL_VT_FREQUENCY == 178);
static_assert(KEL_VT_VOLTAGE_DISTORTION_PH3 == 200 && KEL_VT_LCD_TIME == 216 && KEL_VT_ADC_TEMPERATURE == 222);
