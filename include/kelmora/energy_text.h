/*
 * One-line text forms of the shared records for the host's own logs and displays, and two decoders
 * that name meter descriptors in Russian display texts.
 *
 * Common rules of every renderer (text buffer and its size come last):
 *  - a null text or a size of 0 gives KEL_E_INVALID_ARG; otherwise the text is zero-filled first;
 *  - a null record gives an empty text and KEL_OK;
 *  - the text is a list of name=value items; times read "YYYY.MM.DD hh:mm:ss.mmm" (empty for no date),
 *    doubles "%f", counts and codes as decimal numbers;
 *  - a text that does not hold everything is cut at the buffer's end (always terminated) and the call
 *    still succeeds; nothing is written past size bytes.
 * Texts are UTF-8. Nothing here blocks, allocates or keeps state; all calls are thread-safe.
 */
#ifndef KELMORA_ENERGY_TEXT_H
#define KELMORA_ENERGY_TEXT_H

#include "kelmora/result.h"
#include "kelmora/foundation.h"
#include "kelmora/energy_values.h"
#include "kelmora/energy_events.h"
#include "kelmora/energy_schedule.h"

KEL_BEGIN_DECLS

/* Buffer sizes the two decoders rely on (terminator included). */
#define KEL_ENERGYSHARED_SPODES_NAME_SIZE 57
#define KEL_ENERGYSHARED_FEATURE_NAME_SIZE 68
#define KEL_ENERGYSHARED_FEATURE_VALUE_SIZE 40

/* A meter feature as the three-phase feature list describes it. */
typedef struct Kel_EnergyShared_FeatureParams {
  uint32_t Number;     /* feature number, 1 to 37 named */
  uint32_t Kind;       /* 1 flag, 2 floating value, 3 integer, 4 text, 5 enumeration (Mode) */
  double FloatValue;
  uint32_t IntValue;
  uint32_t Flag;       /* 1 = present */
  char Text[20];       /* zero-terminated unless all 20 are used */
  uint32_t Mode;       /* kind 5: 0..5 */
  uint32_t UnitCode;   /* 1 V, 2 A, 3 %, 4 degrees Celsius, 5 impulses per kWh; others none */
} Kel_EnergyShared_FeatureParams;

/* "CurrentTime=..., WriteTime=..."; a null time gives an empty text. */
KEL_API Kel_Result Kel_EnergyShared_WriteTimeToStr(const Kel_DateTime* currentTime, const Kel_DateTime* writeTime,
                                                   char* text, uint32_t size);

/* "SerialNumber=..., ..., ParamsCount=n, Params[i]=(ParamType=t, ParamValue=v)...". More than 10
 * parameters: the first ten are written, then KEL_E_TOO_BIG. */
KEL_API Kel_Result Kel_EnergyShared_PassportToStr(const Kel_EnergyShared_Passport* passport, char* text,
                                                  uint32_t size);

/* "TypesCount=n, Types[i]=t...". */
KEL_API Kel_Result Kel_EnergyShared_ValueTypeListToStr(const uint32_t* types, uint8_t count, char* text,
                                                       uint32_t size);

/* "ValuesCount=n, Values[i]=(ValueType=t, Value=v, Quality=q, TariffRate=r)...". */
KEL_API Kel_Result Kel_EnergyShared_ValueParamsListToStr(const Kel_EnergyShared_Value* values, uint8_t count,
                                                         char* text, uint32_t size);

/* "Types=(TypesCount=...)". TypesCount above 69: KEL_E_TOO_BIG, nothing written. */
KEL_API Kel_Result Kel_EnergyShared_ReadInstantsParamsToStr(const Kel_EnergyShared_ReadInstantsParams* request,
                                                            char* text, uint32_t size);

/* "Values=(ValuesCount=...)". ValuesCount above 69: KEL_E_TOO_BIG, nothing written. */
KEL_API Kel_Result Kel_EnergyShared_InstantValuesToStr(const Kel_EnergyShared_InstantValues* values, char* text,
                                                       uint32_t size);

/* "StartTime=..., EndTime=...". */
KEL_API Kel_Result Kel_EnergyShared_ReadProfileParamsToStr(const Kel_EnergyShared_ReadProfileParams* request,
                                                           char* text, uint32_t size);

/* "RecordsCount=n, Records[i]=(DateTime=..., Values=(ValuesCount=...))...". At most the 80 values a
 * record holds are rendered, whatever its count says. */
KEL_API Kel_Result Kel_EnergyShared_ProfileRecordListToStr(const Kel_EnergyShared_ProfileRecord* records,
                                                           uint8_t count, char* text, uint32_t size);

/* "StartTime=..., EndTime=..., JournalType=j". */
KEL_API Kel_Result Kel_EnergyShared_ReadEventsParamsToStr(const Kel_EnergyShared_ReadEventsParams* request,
                                                          char* text, uint32_t size);

/* "StartEntry=s, EndEntry=e, JournalType=j". */
KEL_API Kel_Result Kel_EnergyShared_ReadEventsEntryToStr(const Kel_EnergyShared_ReadEventsEntry* request,
                                                         char* text, uint32_t size);

/* "EventsCount=n, Events[i]=(EventInfo=(JournalType=j, EventType=t), Time=..., Data=[k] ..)...";
 * Data is the hex dump of the first header-byte-many bytes of the Data area (at most 48). */
KEL_API Kel_Result Kel_EnergyShared_EventParamsListToStr(const Kel_EnergyShared_Event* events, uint8_t count,
                                                         char* text, uint32_t size);

/* "Seasons=(...), Weeks=(...), Days=(...), SpecialDays=(...)". A count above its array's capacity
 * gives KEL_E_TOO_BIG when its list is reached (earlier lists stay written), unless the text is
 * already full. */
KEL_API Kel_Result Kel_EnergyShared_ScheduleParamsToStr(const Kel_EnergyShared_ScheduleParams* schedule,
                                                        char* text, uint32_t size);

/* "StartTime=..., Schedule=(...)"; failures of the schedule text are returned. */
KEL_API Kel_Result Kel_EnergyShared_WriteScheduleParamsToStr(const Kel_DateTime* startTime,
                                                             const Kel_EnergyShared_ScheduleParams* schedule,
                                                             char* text, uint32_t size);

/* "ValuesCount=n, Values[i]=(ValueType=t, TariffRate=r)...". */
KEL_API Kel_Result Kel_EnergyShared_LcdValueListToStr(const Kel_EnergyShared_LcdValueList* list, char* text,
                                                      uint32_t size);

/* "ValuesCount=n" and, when n is not 0, ", Values[0]=(Type=t, Value=v)". */
KEL_API Kel_Result Kel_EnergyShared_SettingsValuesToStr(const Kel_EnergyShared_SettingsValues* settings,
                                                        char* text, uint32_t size);

/* Russian name of a SPODES energy register 1.0.C.6.E.255 (C 1..4, E 0..4) from the six OBIS bytes A
 * to F, written with its terminator over the start of text, which must hold 57 bytes. Other codes
 * leave text untouched; both succeed. Null pointers: KEL_E_INVALID_ARG. */
KEL_API Kel_Result Kel_EnergyShared_FeatureParams_DecodeSpodesParams(const uint8_t* obis, char* text);

/* Russian display texts of a meter feature: the name by number (1..37, else nameText untouched) into
 * nameText (68 bytes), the value by kind (kinds 1..5, else valueText untouched) into valueText
 * (40 bytes), then the unit appended by UnitCode as far as valueText holds it. Null texts:
 * KEL_E_INVALID_ARG. */
KEL_API Kel_Result Kel_EnergyShared_FeatureParams_DecodeParams(char* nameText, char* valueText,
                                                               Kel_EnergyShared_FeatureParams feature);

KEL_END_DECLS

#endif
