/*
 * Typed getters and setters of the COSEM interface classes (IEC 62056-6-2) over the DLMS typed client
 * (kelmora/dlms.h).
 *
 * Getters read the answer of the client's last read (Kel_Dlms_Client_ReadValue and friends). One read
 * carries one attribute; a getter that fills a record of several attributes fills the fields of the
 * attribute last read and clears the others. Results: KEL_E_INVALID_ARG (null argument, zero capacity, no
 * answer, index out of range), KEL_E_NOT_READY (the answer is a refusal, or its data has another type or
 * shape than the attribute's), KEL_E_TOO_BIG (the caller's buffer or table is too small, or the meter
 * holds more entries than the record's table). Value references and byte pointers handed out point into
 * the answer and stay valid until the client's next request.
 *
 * Setters place the data of the following Kel_Dlms_Client_WriteValue (write setters) or
 * Kel_Dlms_Client_ExecuteAction calls (action setters); it stays until the next setter of its kind
 * replaces it. A write or an action sends the datum placed for its attribute or method, else the one
 * placed for any attribute or method (SetDataClass_ValueParams, SetActionParameter, SetTelemetryMode,
 * SetOutputMode, SetLimiterNormalThreshold); with neither, a write is refused (KEL_E_INVALID_ARG) and an
 * action carries no parameter. Setters of several attributes or methods (SetProfileClass_Params,
 * SetHdlcSetupClass_Params, SetLimiterClass_Params(_Ex), SetActivityCalendar_Params,
 * SetImageTransferClass_Action) place one datum for each. Setters copy what they are given, except the
 * block bytes of SetImageTransferClass_Action, which are sent from the caller's buffer and must stay
 * valid until the action is sent.
 */
#ifndef KELMORA_DLMS_CLASSES_H
#define KELMORA_DLMS_CLASSES_H

#include "kelmora/dlms.h"

KEL_BEGIN_DECLS

/* ---- Records ----------------------------------------------------------------------------------------- */

/* Register (class 3): attribute 2 fills Value, attribute 3 Scaler and Unit (the COSEM unit code). */
typedef struct Kel_Dlms_RegisterValue {
  Kel_Dlms_ValueParams Value;
  int8_t Scaler;
  uint8_t Unit;
} Kel_Dlms_RegisterValue;

/* Profile generic (class 7): attribute 2 fills RowCount and ColumnCount (elements of the first row), 3
 * CaptureObjectCount, 4 CapturePeriod, 7 EntriesInUse, 8 ProfileEntries. */
typedef struct Kel_Dlms_ProfileParams {
  uint32_t CaptureObjectCount;
  uint32_t CapturePeriod;
  uint32_t RowCount;
  uint32_t ColumnCount;
  uint32_t EntriesInUse;
  uint32_t ProfileEntries;
} Kel_Dlms_ProfileParams;

/* Script table (class 9). */
#define KEL_DLMS_MAX_SCRIPTS 10u
#define KEL_DLMS_MAX_SCRIPT_ACTIONS 10u
typedef struct Kel_Dlms_ScriptAction {
  uint8_t ServiceId;   /* 1 write attribute, 2 execute method */
  uint8_t ClassId;
  uint8_t LogicalName[6];
  uint8_t Index;
} Kel_Dlms_ScriptAction;
typedef struct Kel_Dlms_Script {
  uint16_t Id;
  uint32_t ActionCount;
  Kel_Dlms_ScriptAction Actions[KEL_DLMS_MAX_SCRIPT_ACTIONS];
} Kel_Dlms_Script;
typedef struct Kel_Dlms_ScriptTable {
  uint32_t ScriptCount;
  Kel_Dlms_Script Scripts[KEL_DLMS_MAX_SCRIPTS];
} Kel_Dlms_ScriptTable;

/* Special days table (class 11). */
#define KEL_DLMS_MAX_SPECIAL_DAYS 30u
typedef struct Kel_Dlms_SpecialDay {
  uint16_t Index;
  Kel_DateTime Date;  /* read: an unspecified year is the current year; written: only month and day */
  uint8_t DayId;
} Kel_Dlms_SpecialDay;
typedef struct Kel_Dlms_SpecialDays {
  uint32_t Count;
  Kel_Dlms_SpecialDay Entries[KEL_DLMS_MAX_SPECIAL_DAYS];
} Kel_Dlms_SpecialDays;

/* Image transfer (class 18): attribute 2 fills BlockSize, 3 TransferredBlocksBitsCount, 4
 * FirstNotTransferredBlock, 5 Enabled, 6 Status, 7 ActivateInfoCount. */
typedef struct Kel_Dlms_ImageTransferParams {
  uint32_t BlockSize;
  uint32_t TransferredBlocksBitsCount;
  uint32_t FirstNotTransferredBlock;
  uint8_t Enabled;
  uint8_t Status;
  uint32_t ActivateInfoCount;
} Kel_Dlms_ImageTransferParams;
/* One entry of image_to_activate_info (attribute 7); the bytes point into the answer. */
typedef struct Kel_Dlms_ImageActivateInfo {
  uint32_t Size;
  const uint8_t* Identifier;
  uint32_t IdentifierLength;
  const uint8_t* Signature;
  uint32_t SignatureLength;
} Kel_Dlms_ImageActivateInfo;
/* Parameters of the image transfer methods: 1 initiate (identifier, size), 2 block transfer (number,
 * bytes), 3 verify and 4 activate (the integer parameter). */
typedef struct Kel_Dlms_ImageTransferAction {
  uint32_t ImageSize;
  const uint8_t* ImageIdentifier;
  uint32_t ImageIdentifierLength;
  uint32_t BlockNumber;
  const uint8_t* Block;
  uint32_t BlockLength;
  int32_t Verify;
  int32_t Activate;
} Kel_Dlms_ImageTransferAction;

/* Activity calendar (class 20). Season and week names are numbers on this side (the octet-string's bytes
 * read as decimal digits, 0x01 0x02 is 12) and one byte on the wire. */
#define KEL_DLMS_MAX_SEASONS 12u
#define KEL_DLMS_MAX_WEEKS 12u
#define KEL_DLMS_MAX_DAY_PROFILES 12u
#define KEL_DLMS_MAX_DAY_ACTIONS 24u
typedef struct Kel_Dlms_Season {
  uint8_t Name;
  Kel_DateTime Start;  /* read: the season's month and day in the year given to the getter */
  uint8_t WeekName;
} Kel_Dlms_Season;
typedef struct Kel_Dlms_Week {
  uint8_t Name;
  uint8_t DayIds[7];  /* Monday first */
} Kel_Dlms_Week;
typedef struct Kel_Dlms_DayAction {
  Kel_DateTime Start;  /* read: the switch time on the date given to the getter; written: its time */
  uint8_t ScriptLogicalName[6];
  uint16_t ScriptSelector;
} Kel_Dlms_DayAction;
typedef struct Kel_Dlms_DayProfile {
  uint8_t DayId;
  uint32_t ActionCount;
  Kel_Dlms_DayAction Actions[KEL_DLMS_MAX_DAY_ACTIONS];
} Kel_Dlms_DayProfile;
/* The calendar, read or written table by table: name (attributes 2 and 6), seasons (3 and 7), weeks (4
 * and 8), day profiles (5 and 9), activation time (10; empty: no activation pending). */
typedef struct Kel_Dlms_ActivityCalendar {
  uint8_t Name[30];
  uint32_t NameLength;
  uint32_t SeasonCount;
  Kel_Dlms_Season Seasons[KEL_DLMS_MAX_SEASONS];
  uint32_t WeekCount;
  Kel_Dlms_Week Weeks[KEL_DLMS_MAX_WEEKS];
  uint32_t DayProfileCount;
  Kel_Dlms_DayProfile DayProfiles[KEL_DLMS_MAX_DAY_PROFILES];
  Kel_DateTime ActivationTime;
} Kel_Dlms_ActivityCalendar;

/* IEC HDLC setup (class 23): attributes 2 to 9 in field order. */
typedef struct Kel_Dlms_HdlcSetup {
  uint8_t CommSpeed;  /* enum: 0 300 baud ... 5 9600 ... 9 115200 */
  uint8_t WindowTransmit;
  uint8_t WindowReceive;
  uint16_t MaxInfoTransmit;
  uint16_t MaxInfoReceive;
  uint16_t InterOctetTimeout;  /* ms */
  uint16_t InactivityTimeout;  /* s */
  uint16_t DeviceAddress;
} Kel_Dlms_HdlcSetup;

/* Limiter (class 71). */
typedef struct Kel_Dlms_LimiterParams {
  Kel_Dlms_ValueParams ThresholdActive;    /* attribute 3 */
  Kel_Dlms_ValueParams ThresholdNormal;    /* 4 */
  Kel_Dlms_ValueParams ThresholdEmergency; /* 5 */
  uint32_t MinOverThresholdDuration;       /* 6, seconds */
  uint32_t MinUnderThresholdDuration;      /* 7, seconds */
} Kel_Dlms_LimiterParams;
typedef struct Kel_Dlms_LimiterActions {  /* attribute 11 */
  uint8_t OverThresholdScript[6];
  uint16_t OverThresholdSelector;
  uint8_t UnderThresholdScript[6];
  uint16_t UnderThresholdSelector;
} Kel_Dlms_LimiterActions;
/* One threshold for all three slots (written to attributes 3, 4 and 5; read from any of them), the
 * durations and the actions. */
typedef struct Kel_Dlms_LimiterParamsEx {
  Kel_Dlms_ValueParams Threshold;
  uint32_t MinOverThresholdDuration;
  uint32_t MinUnderThresholdDuration;
  Kel_Dlms_LimiterActions Actions;
} Kel_Dlms_LimiterParamsEx;

/* ---- Data (1) and generic values ------------------------------------------------------------------------- */

/* The whole value of the last answer. */
KEL_API uint32_t Kel_Dlms_Client_GetDataClass_ValueParams(Kel_Dlms_Client* ctx, Kel_Dlms_ValueParams* value);
/* The datum of the next write: value, with any array or structure below it (element tables of
 * Kel_Dlms_ValueParams). */
KEL_API uint32_t Kel_Dlms_Client_SetDataClass_ValueParams(Kel_Dlms_Client* ctx, const Kel_Dlms_ValueParams* value);
/* Visible-string texts, cut to the capacity (terminator included). */
KEL_API uint32_t Kel_Dlms_Client_Get_Version(Kel_Dlms_Client* ctx, char* text, uint32_t capacity);
KEL_API uint32_t Kel_Dlms_Client_Get_LeakageCurrent(Kel_Dlms_Client* ctx, char* text, uint32_t capacity);
KEL_API uint32_t Kel_Dlms_Client_Get_MeterProtocol(Kel_Dlms_Client* ctx, char* text, uint32_t capacity);
KEL_API uint32_t Kel_Dlms_Client_Get_MeterCreater(Kel_Dlms_Client* ctx, char* text, uint32_t capacity);
/* A structure of four elements typed unsigned, unsigned, unsigned, long-unsigned; another shape:
 * KEL_E_NOT_READY. */
KEL_API uint32_t Kel_Dlms_Client_GetStructure_ValueParams(Kel_Dlms_Client* ctx, Kel_Dlms_ValueParams* elements);
/* The parameter of the next actions, of any method (a method-specific setter takes precedence for its
 * method); null: the next actions carry no parameter. */
KEL_API uint32_t Kel_Dlms_Client_SetActionParameter(Kel_Dlms_Client* ctx, const Kel_Dlms_ValueParams* value);
/* One-byte unsigned datum and a four-byte double-long-unsigned datum for the next write. */
KEL_API uint32_t Kel_Dlms_Client_SetTelemetryMode(Kel_Dlms_Client* ctx, uint8_t mode);
KEL_API uint32_t Kel_Dlms_Client_SetOutputMode(Kel_Dlms_Client* ctx, uint8_t mode);
KEL_API uint32_t Kel_Dlms_Client_SetLimiterNormalThreshold(Kel_Dlms_Client* ctx, uint32_t threshold);

/* ---- Register (3), extended register (4) ---------------------------------------------------------------- */
KEL_API uint32_t Kel_Dlms_Client_GetRegisterClass_ValueParams(Kel_Dlms_Client* ctx, Kel_Dlms_RegisterValue* value);
KEL_API uint32_t Kel_Dlms_Client_GetExtRegisterClass_OBIS(Kel_Dlms_Client* ctx, uint8_t* logicalName);
KEL_API uint32_t Kel_Dlms_Client_GetExtRegisterClass_Value(Kel_Dlms_Client* ctx, Kel_Dlms_ValueParams* value);
KEL_API uint32_t Kel_Dlms_Client_GetExtRegisterClass_ScalerUnit(Kel_Dlms_Client* ctx, int8_t* scaler, uint8_t* unit);
/* The status's first byte (a number, or the first byte of a string). */
KEL_API uint32_t Kel_Dlms_Client_GetExtRegisterClass_Status(Kel_Dlms_Client* ctx, uint8_t* status);
/* The capture time; a date or a time alone gives the empty date-time. */
KEL_API uint32_t Kel_Dlms_Client_GetExtRegisterClass_DateTime(Kel_Dlms_Client* ctx, Kel_DateTime* dateTime);

/* ---- Clock (8) -------------------------------------------------------------------------------------------- */
KEL_API uint32_t Kel_Dlms_Client_GetClockClass_DateTime(Kel_Dlms_Client* ctx, Kel_DateTime* dateTime);
/* The time attribute as an octet-string of 12 (deviation and status not specified). */
KEL_API uint32_t Kel_Dlms_Client_SetClockClass_DateTime(Kel_Dlms_Client* ctx, const Kel_DateTime* dateTime);
KEL_API uint32_t Kel_Dlms_Client_Get_Timezone(Kel_Dlms_Client* ctx, int16_t* minutes);
KEL_API uint32_t Kel_Dlms_Client_Set_Timezone(Kel_Dlms_Client* ctx, int16_t minutes);
KEL_API uint32_t Kel_Dlms_Client_Get_StatusSeasons(Kel_Dlms_Client* ctx, uint8_t* status);
/* The time attribute with the given clock status. */
KEL_API uint32_t Kel_Dlms_Client_SetStatusSeasons(Kel_Dlms_Client* ctx, const Kel_DateTime* dateTime, uint8_t status);
/* Hour, day of week and month of the daylight-saving begin (attribute 5) or end (6). */
KEL_API uint32_t Kel_Dlms_Client_Get_DaylightSavingsBegin(Kel_Dlms_Client* ctx, uint8_t* hour, uint8_t* dayOfWeek,
                                                          uint8_t* month);
KEL_API uint32_t Kel_Dlms_Client_Get_DaylightSavingsEnd(Kel_Dlms_Client* ctx, uint8_t* hour, uint8_t* dayOfWeek,
                                                        uint8_t* month);
KEL_API uint32_t Kel_Dlms_Client_Get_OffsetSummerTime(Kel_Dlms_Client* ctx, int16_t* minutes);
KEL_API uint32_t Kel_Dlms_Client_Get_PermissionDSTTime(Kel_Dlms_Client* ctx, uint8_t* enabled);
KEL_API uint32_t Kel_Dlms_Client_SetPermissionDSTTime(Kel_Dlms_Client* ctx, uint8_t enabled);
KEL_API uint32_t Kel_Dlms_Client_Get_ClockBase(Kel_Dlms_Client* ctx, uint8_t* clockBase);
/* Parameter of shift_time (method 6): seconds as long. */
KEL_API uint32_t Kel_Dlms_Client_SetClockClass_Action_ShiftTime(Kel_Dlms_Client* ctx, int16_t seconds);

/* ---- Association LN (15) ----------------------------------------------------------------------------------- */
/* The object list as descriptors (class id, version, logical name; Index 0). More entries than capacity:
 * KEL_E_TOO_BIG and nothing copied. */
KEL_API uint32_t Kel_Dlms_Client_GetAssocLnClass_ObjectList(Kel_Dlms_Client* ctx, Kel_Dlms_CosemObject* objects,
                                                            uint32_t capacity, uint32_t* count);
/* The secret (attribute 7) for the next write to object; refused unless object is of class 15 and
 * confirm is non-zero. The secret is withheld from traces. */
KEL_API uint32_t Kel_Dlms_Client_SetPassword(Kel_Dlms_Client* ctx, const Kel_Dlms_CosemObject* object,
                                             const uint8_t* secret, uint32_t length, uint32_t confirm);
/* Parameter of change_HLS_secret (method 2); withheld from traces. */
KEL_API uint32_t Kel_Dlms_Client_SetAssocClass_Action_NewPassword(Kel_Dlms_Client* ctx, const uint8_t* secret,
                                                                  uint32_t length);

/* ---- Profile generic (7) ------------------------------------------------------------------------------------ */
KEL_API uint32_t Kel_Dlms_Client_GetProfileClass_Params(Kel_Dlms_Client* ctx, Kel_Dlms_ProfileParams* params);
/* One buffer cell; row or column out of range: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Dlms_Client_GetProfileClass_ValueParams(Kel_Dlms_Client* ctx, uint32_t row, uint32_t column,
                                                             Kel_Dlms_ValueParams* value);
/* Capture object i (Index = its attribute index) and its data index (optional). */
KEL_API uint32_t Kel_Dlms_Client_GetProfileClass_ObjectParams(Kel_Dlms_Client* ctx, uint32_t index,
                                                              Kel_Dlms_CosemObject* object, uint16_t* dataIndex);
/* The logical name (attribute 1) as "%d.%d.%d.%d.%d.%d". */
KEL_API uint32_t Kel_Dlms_Client_Get_ObisCode(Kel_Dlms_Client* ctx, char* text, uint32_t capacity);
/* The first capture object (attribute 3): class, logical name text, attribute and data index. */
KEL_API uint32_t Kel_Dlms_Client_Get_CapObject(Kel_Dlms_Client* ctx, uint16_t* classId, char* text, uint32_t capacity,
                                               int8_t* attribute, uint16_t* dataIndex);
KEL_API uint32_t Kel_Dlms_Client_Get_CapturePeriod(Kel_Dlms_Client* ctx, uint32_t* seconds);
KEL_API uint32_t Kel_Dlms_Client_Get_SortMethod(Kel_Dlms_Client* ctx, uint8_t* method);
KEL_API uint32_t Kel_Dlms_Client_Get_EntriesInUse(Kel_Dlms_Client* ctx, uint32_t* entries);
KEL_API uint32_t Kel_Dlms_Client_Get_MaxEntries(Kel_Dlms_Client* ctx, uint32_t* entries);
/* Keeps params for the next write: attribute 3 takes CaptureObjectCount capture objects placed by
 * SetProfileClass_ObjectParams, 4 CapturePeriod, 7 EntriesInUse, 8 ProfileEntries. */
KEL_API uint32_t Kel_Dlms_Client_SetProfileClass_Params(Kel_Dlms_Client* ctx, const Kel_Dlms_ProfileParams* params);
/* Capture object index (0 clears the list first; above 49: KEL_E_TOO_BIG); object->Index is its
 * attribute, the data index is 0. */
KEL_API uint32_t Kel_Dlms_Client_SetProfileClass_ObjectParams(Kel_Dlms_Client* ctx, uint32_t index,
                                                              const Kel_Dlms_CosemObject* object);
/* Capture period (attribute 4) as double-long-unsigned. */
KEL_API uint32_t Kel_Dlms_Client_SetProfileCapturePeriod(Kel_Dlms_Client* ctx, uint16_t seconds);

/* ---- Script table (9), special days (11) ------------------------------------------------------------------- */
KEL_API uint32_t Kel_Dlms_Client_GetScriptTable_Obis(Kel_Dlms_Client* ctx, uint8_t* logicalName);
KEL_API uint32_t Kel_Dlms_Client_GetScriptTable(Kel_Dlms_Client* ctx, Kel_Dlms_ScriptTable* table);
KEL_API uint32_t Kel_Dlms_Client_GetSpecialDayCalendar_Params(Kel_Dlms_Client* ctx, Kel_Dlms_SpecialDays* days);
/* The entries (index as long-unsigned, date as octet-string of 5 with the year unspecified, day id). */
KEL_API uint32_t Kel_Dlms_Client_SetSpecialDays_Params(Kel_Dlms_Client* ctx, const Kel_Dlms_SpecialDays* days);

/* ---- Image transfer (18) -------------------------------------------------------------------------------------- */
KEL_API uint32_t Kel_Dlms_Client_GetImageTransferClass_Params(Kel_Dlms_Client* ctx,
                                                              Kel_Dlms_ImageTransferParams* params);
/* Entry index of image_to_activate_info (index not below the count: KEL_E_INVALID_ARG). */
KEL_API uint32_t Kel_Dlms_Client_GetImageTransferClass_ActivateInfo(Kel_Dlms_Client* ctx, uint32_t index,
                                                                    Kel_Dlms_ImageActivateInfo* info);
KEL_API uint32_t Kel_Dlms_Client_SetImageTransferClass_Action(Kel_Dlms_Client* ctx,
                                                              const Kel_Dlms_ImageTransferAction* action);

/* ---- Activity calendar (20), single action schedule (22) ------------------------------------------------------ */
/* Day profiles (attribute 5 or 9), each switch time on the given date. */
KEL_API uint32_t Kel_Dlms_Client_GetDaysCalendar_Params(Kel_Dlms_Client* ctx, const Kel_DateTime* date,
                                                        Kel_Dlms_ActivityCalendar* calendar);
/* Week profiles (attribute 4 or 8). */
KEL_API uint32_t Kel_Dlms_Client_GetWeeksCalendar_Params(Kel_Dlms_Client* ctx, Kel_Dlms_ActivityCalendar* calendar);
/* Seasons (attribute 3 or 7), each start in the year of the given date. */
KEL_API uint32_t Kel_Dlms_Client_GetSeasonsCalendar_Params(Kel_Dlms_Client* ctx, const Kel_DateTime* date,
                                                           Kel_Dlms_ActivityCalendar* calendar);
/* activate_passive_calendar_time (attribute 10); unspecified (0xFF...) gives the empty date-time. */
KEL_API uint32_t Kel_Dlms_Client_GetActivateTime(Kel_Dlms_Client* ctx, Kel_DateTime* dateTime);
/* Keeps the calendar for the next writes of attributes 6 to 10 (more entries than a table holds:
 * KEL_E_TOO_BIG). */
KEL_API uint32_t Kel_Dlms_Client_SetActivityCalendar_Params(Kel_Dlms_Client* ctx,
                                                            const Kel_Dlms_ActivityCalendar* calendar);
/* The first execution date of the billing schedule (attribute 4). */
KEL_API uint32_t Kel_Dlms_Client_GetBillingDate(Kel_Dlms_Client* ctx, Kel_DateTime* dateTime);
/* One execution time: 00:00:00.00 on day `day` of every month. */
KEL_API uint32_t Kel_Dlms_Client_SetBillingDate(Kel_Dlms_Client* ctx, uint8_t day);

/* ---- IEC HDLC setup (23) ------------------------------------------------------------------------------------- */
KEL_API uint32_t Kel_Dlms_Client_GetHdlcSetupClass_Params(Kel_Dlms_Client* ctx, Kel_Dlms_HdlcSetup* setup);
KEL_API uint32_t Kel_Dlms_Client_SetHdlcSetupClass_Params(Kel_Dlms_Client* ctx, const Kel_Dlms_HdlcSetup* setup);

/* ---- Disconnect control (70) --------------------------------------------------------------------------------- */
/* Attribute 2 fills outputState, 3 controlState, 4 controlMode (the others 0). */
KEL_API uint32_t Kel_Dlms_Client_GetDisconnectClass_Params(Kel_Dlms_Client* ctx, uint8_t* outputState,
                                                           uint8_t* controlState, uint8_t* controlMode);
KEL_API uint32_t Kel_Dlms_Client_GetDiscClass_ControlState(Kel_Dlms_Client* ctx, uint8_t* state);
KEL_API uint32_t Kel_Dlms_Client_GetDiscClass_ControlMode(Kel_Dlms_Client* ctx, uint8_t* mode);
KEL_API uint32_t Kel_Dlms_Client_SetBreakerParamsControlState(Kel_Dlms_Client* ctx, uint8_t state);
KEL_API uint32_t Kel_Dlms_Client_SetBreakerParamsControlMode(Kel_Dlms_Client* ctx, uint8_t mode);

/* ---- Limiter (71) ---------------------------------------------------------------------------------------------- */
/* Monitored value (attribute 2): class, logical name and attribute (as Index). */
KEL_API uint32_t Kel_Dlms_Client_GetLimiterClass_MonitoredValue(Kel_Dlms_Client* ctx, Kel_Dlms_CosemObject* object);
KEL_API uint32_t Kel_Dlms_Client_GetLimiterClass_ObisCodeObject(Kel_Dlms_Client* ctx, uint8_t* logicalName);
KEL_API uint32_t Kel_Dlms_Client_GetLimiterClass_Params(Kel_Dlms_Client* ctx, Kel_Dlms_LimiterParams* params);
/* Keeps params for the next writes of attributes 3 to 7. */
KEL_API uint32_t Kel_Dlms_Client_SetLimiterClass_Params(Kel_Dlms_Client* ctx, const Kel_Dlms_LimiterParams* params);
KEL_API uint32_t Kel_Dlms_Client_GetLimiterClass_Params_Ex(Kel_Dlms_Client* ctx, Kel_Dlms_LimiterParamsEx* params);
/* Keeps params for the next writes of attributes 3 to 7 and 11 (one threshold in all three slots). */
KEL_API uint32_t Kel_Dlms_Client_SetLimiterClass_Params_Ex(Kel_Dlms_Client* ctx, const Kel_Dlms_LimiterParamsEx* params);
/* A double-long-unsigned threshold of attribute 3 (active), 4 (normal) or 5 (emergency); another type
 * yields 0. */
KEL_API uint32_t Kel_Dlms_Client_GetActiveThreshold(Kel_Dlms_Client* ctx, uint32_t* threshold);
KEL_API uint32_t Kel_Dlms_Client_GetNormalThreshold(Kel_Dlms_Client* ctx, uint32_t* threshold);
KEL_API uint32_t Kel_Dlms_Client_GetEmergencyThreshold(Kel_Dlms_Client* ctx, uint32_t* threshold);
KEL_API uint32_t Kel_Dlms_Client_GetLimiterMaxDurRise(Kel_Dlms_Client* ctx, uint32_t* seconds);
KEL_API uint32_t Kel_Dlms_Client_GetLimiterMaxDurFall(Kel_Dlms_Client* ctx, uint32_t* seconds);
KEL_API uint32_t Kel_Dlms_Client_SetLimiterActivePowerMaxDurRise(Kel_Dlms_Client* ctx, uint32_t seconds);
KEL_API uint32_t Kel_Dlms_Client_SetLimiterActivePowerMaxDurFall(Kel_Dlms_Client* ctx, uint32_t seconds);
/* Emergency profile (attribute 8): id, activation time, duration in seconds. */
KEL_API uint32_t Kel_Dlms_Client_GetLimiterClass_EmergencyProfile(Kel_Dlms_Client* ctx, uint16_t* id,
                                                                  Kel_DateTime* activationTime, uint32_t* duration);
/* Group ids (attribute 9), copied up to capacity; *count is the number copied. */
KEL_API uint32_t Kel_Dlms_Client_GetLimiterClass_EmergencyProfileList(Kel_Dlms_Client* ctx, uint16_t* ids,
                                                                      uint32_t capacity, uint32_t* count);
KEL_API uint32_t Kel_Dlms_Client_GetLimiterClass_ActiveEmergencyProfile(Kel_Dlms_Client* ctx, uint8_t* active);
KEL_API uint32_t Kel_Dlms_Client_GetLimiterClass_EmergencyActions(Kel_Dlms_Client* ctx,
                                                                  Kel_Dlms_LimiterActions* actions);

/* ---- Text forms ----------------------------------------------------------------------------------------------- */
/* "ImageSize=%u, ImageIdentifier=..., ImageSignature=..." (bytes as hexadecimal text). */
KEL_API uint32_t Kel_Dlms_Utils_ImageTransferActivateInfoToStr(const Kel_Dlms_ImageActivateInfo* info, char* text,
                                                               uint32_t capacity);
/* "Initiate=(ImageSize=%u, ImageIdentifier=...), Block=(BlockNumber=%u, Block=...), Verify=%d, Activate=%d" */
KEL_API uint32_t Kel_Dlms_Utils_ImageTransferActionToStr(const Kel_Dlms_ImageTransferAction* action, char* text,
                                                         uint32_t capacity);

KEL_END_DECLS

#endif
