/*
 * Reads a three-phase meter through the library's flat interface: opens a serial port in context
 * slot 0, creates the meter client, and prints the serial number, the clock and the total energy.
 *
 *   read_meter DEVICE [ADDRESS]
 *
 * The meter password (six digits) comes from the environment variable KELMORA_PASSWORD; without it the
 * library's default password is sent. Try it against the simulator:
 *
 *   kelmora-sim three-phase --pty &          # prints the pseudo-terminal's path, e.g. /dev/pts/3
 *   KELMORA_PASSWORD=222222 ./read_meter /dev/pts/3 5
 *
 * Build against an installed library with  cc read_meter.c $(pkg-config --cflags --libs kelmora)
 * or with the CMake project in this folder (find_package(Kelmora)).
 */
#include <kelmora/kelmora.h>

#include <stdio.h>
#include <stdlib.h>

/* Prints a failed step with the result code's name and meaning, and the operating system's reason when
 * a system call failed underneath. */
static int fail(const char* step, uint32_t rc) {
  Kel_P_SystemError reason;
  fprintf(stderr, "read_meter: %s failed: 0x%08X %s (%s)\n", step, (unsigned)rc, Kel_Result_Name(rc), Kel_Result_Text(rc));
  if (Kel_P_System_GetLastError(&reason) == KEL_OK && reason.Kind != KEL_P_SYSTEM_ERROR_NONE) {
    fprintf(stderr, "read_meter: %s: %s\n", reason.Call, reason.Text);
  }
  return 1;
}

int main(int argc, char** argv) {
  const char* device;
  uint32_t address;
  const char* password;
  uint32_t rc;
  char serial[16] = {0};
  Kel_DateTime made = {0, 0};
  uint32_t seconds = 0;
  Kel_DateTime clock = {0, 0};
  uint16_t year = 0, milliseconds = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  Kel_EnergyShared_Value values[8];
  uint16_t count = 0, i;
  uint8_t total = 0;

  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: read_meter DEVICE [ADDRESS]\n");
    return 2;
  }
  device = argv[1];
  address = argc == 3 ? (uint32_t)strtoul(argv[2], NULL, 10) : 0u;
  password = getenv("KELMORA_PASSWORD");
  printf("library %s (built against %s)\n", Kel_Version_Text(), KELMORA_VERSION_STRING);

  Init();
  Kel_P_System_ClearLastError();
  rc = CreateSerialChannelContext(0, device); /* 9600 baud, 8 data bits, no parity, 1 stop bit */
  if (KEL_FAILED(rc)) return fail("opening the serial port", rc);
  /* Write time-out, gap inside an answer, answer time-out (ms); the line speed; the password text. */
  rc = ZephranCreate(0, address, 0, 1000, 50, 1000, 9600, password);
  if (KEL_FAILED(rc)) return fail("creating the meter client", rc);

  rc = ZephranReadSerial(0, serial, sizeof serial, &made);
  if (KEL_FAILED(rc)) return fail("reading the serial number", rc);
  printf("serial number %s\n", serial);

  rc = ZephranReadTime(0, &seconds);
  if (KEL_FAILED(rc)) return fail("reading the clock", rc);
  clock.Seconds = seconds;
  Kel_Utils_DecodeDateTime(&clock, &year, &month, &day, &hour, &minute, &second, &milliseconds);
  printf("clock %04u-%02u-%02u %02u:%02u:%02u\n", year, month, day, hour, minute, second);

  /* Energy array 0 (since reset), active and reactive, tariff 0: the total over all tariffs. */
  rc = ZephranReadEnergy(0, 0, 0, 0, &total, values, 8, &count);
  if (KEL_FAILED(rc)) return fail("reading the energy", rc);
  for (i = 0; i < count; ++i) {
    char name[96] = {0};
    Kel_EnergyShared_ValueParamsToString(&values[i], name, sizeof name, 0);
    printf("type %u (%s): %.0f\n", (unsigned)values[i].ValueType, name, values[i].Value);
  }
  CloseSerialChannelContext(0);
  return 0;
}
