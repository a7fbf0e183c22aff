// The AT modem's texts without a line: the answer handler's verdicts and its bound, the checks of
// texts that go into commands, the send command of the largest datagram, and answer forms the
// simulator does not produce (arrival notices around the data line, commas on later lines).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "kelmora/platform_modem.h"
#include "platform/modem_text.h"

namespace kel::platform::modem {
namespace {

std::unique_ptr<Kel_P_ATModem> recordWith(const std::string& command, const std::string& answer) {
  auto record = std::make_unique<Kel_P_ATModem>();
  Kel_P_ATModem_CreateContext(record.get());
  snprintf(record->Command, sizeof record->Command, "%s", command.c_str());
  memcpy(record->Answer, answer.data(), answer.size());
  record->AnswerLength = static_cast<uint32_t>(answer.size());
  return record;
}

TEST(ModemText, AnswerHandlerDecidesOnTheWholeAnswerAndKeepsItsBound) {
  auto record = std::make_unique<Kel_P_ATModem>();
  Kel_P_ATModem_CreateContext(record.get());
  EXPECT_EQ(Kel_P_ATModem_DefaultATCmdCallback("AT\r\n\r\n", 6, record.get()), KEL_E_MODEM_INCOMPLETE);
  EXPECT_EQ(Kel_P_ATModem_DefaultATCmdCallback("OK\r\n", 4, record.get()), KEL_OK);  // across two pieces
  EXPECT_EQ(record->AnswerLength, 10u);
  EXPECT_STREQ(record->Answer, "AT\r\n\r\nOK\r\n");

  // A NUL byte does not hide what follows it; the error text is found anywhere.
  Kel_P_ATModem_CreateContext(record.get());
  EXPECT_EQ(Kel_P_ATModem_DefaultATCmdCallback("\0\r\n+CME ERROR: 50\r\n", 20, record.get()), KEL_E_MODEM_ERROR);

  // Empty texts fall back to the usual ones rather than matching everything.
  memset(record.get(), 0, sizeof *record);
  EXPECT_EQ(Kel_P_ATModem_DefaultATCmdCallback("AT\r\n", 4, record.get()), KEL_E_MODEM_INCOMPLETE);

  // The answer holds 4095 characters; a piece that would pass them is refused and not appended.
  Kel_P_ATModem_CreateContext(record.get());
  const std::string filler(KEL_P_ATMODEM_ANSWER_SIZE - 2, 'x');
  EXPECT_EQ(Kel_P_ATModem_DefaultATCmdCallback(filler.c_str(), static_cast<uint32_t>(filler.size()), record.get()),
            KEL_E_MODEM_INCOMPLETE);
  EXPECT_EQ(Kel_P_ATModem_DefaultATCmdCallback("\r\nOK", 4, record.get()), KEL_E_NO_MEMORY);
  EXPECT_EQ(record->AnswerLength, filler.size());
  EXPECT_EQ(Kel_P_ATModem_DefaultATCmdCallback("K", 1, record.get()), KEL_E_MODEM_INCOMPLETE);
  EXPECT_EQ(record->Answer[KEL_P_ATMODEM_ANSWER_SIZE - 1], '\0');
  record->AnswerLength = 0xFFFFFFF0u;  // a record damaged by its owner
  EXPECT_EQ(Kel_P_ATModem_DefaultATCmdCallback("OK", 2, record.get()), KEL_E_NO_MEMORY);
}

TEST(ModemText, OnlyNumericAddressesAndPlainApnsGoIntoCommands) {
  const struct {
    const char* text;
    bool host;
    bool apn;
  } cases[] = {
      {"10.0.0.2", true, true},
      {"2001:db8::17", true, false},
      {"::ffff:10.0.0.2", true, false},
      {"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", true, false},  // 45 characters
      {"internet.m2m-x_y", false, true},
      {"10.0.0.256", false, true},
      {"10.0.0.2 ", false, false},
      {"10.0.0.2,5", false, false},
      {"\"10.0.0.2\"", false, false},
      {"10.0.0.2\r\nAT+NRB", false, false},
      {"fe80::1%eth0", false, false},
      {"[::1]", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isHostAddress(c.text), c.host) << c.text;
    EXPECT_EQ(isApn(c.text), c.apn) << c.text;
  }
  EXPECT_TRUE(isApn(std::string(100, 'a').c_str()));
  EXPECT_FALSE(isApn(std::string(101, 'a').c_str()));
}

TEST(ModemText, TheLargestSendFitsTheCommandWhole) {
  uint8_t data[KEL_P_NBIOT_MAX_DATAGRAM];
  for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i);
  const char* host = "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255";
  char command[KEL_P_ATMODEM_COMMAND_SIZE];
  const size_t length = formatSend(command, sizeof command, 2147483647, host, 65535, data, sizeof data);
  ASSERT_GT(length, 2000u);
  EXPECT_EQ(strlen(command), length);
  const std::string text(command, length);
  const std::string head = std::string("AT+NSOST=2147483647,") + host + ",65535,1024,000102";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(length - 12), "FCFDFEFF,1\r\n");
  EXPECT_EQ(length, head.size() - 6 + 2 * sizeof data + 4);
  // One byte of room short: nothing half-built is offered.
  EXPECT_EQ(formatSend(command, length, 2147483647, host, 65535, data, sizeof data), 0u);
}

TEST(ModemText, ReceiveLineIsReadFromItsOwnLineOnly) {
  const std::string echo = "AT+NSORF=0,16\r\n";
  uint8_t data[16];
  char host[16];
  auto parse = [&](const std::string& answer, Datagram& out) {
    auto record = recordWith(echo, answer);
    out = Datagram{};
    out.host = host, out.hostCapacity = sizeof host, out.data = data, out.capacity = sizeof data;
    return parseReceive(*record, out);
  };
  Datagram out;
  // An arrival notice between the echo and the data line is not the data line.
  ASSERT_EQ(parse(echo + "\r\n+NSONMI:0,2\r\n\r\n3,10.0.0.9,61000,2,0aFf,7\r\n\r\nOK\r\n", out), KEL_OK);
  EXPECT_EQ(out.socket, 3);
  EXPECT_STREQ(host, "10.0.0.9");
  EXPECT_EQ(out.port, 61000);
  EXPECT_EQ(out.length, 2u);
  EXPECT_EQ(data[0], 0x0A);
  EXPECT_EQ(data[1], 0xFF);
  EXPECT_EQ(out.remaining, 7u);
  // Nothing queued: the notice after OK does not lend its comma.
  EXPECT_EQ(parse(echo + "\r\nOK\r\n\r\n+NSONMI:0,2\r\n", out), KEL_OK);
  EXPECT_EQ(out.length, 0u);
  // A line that ends after the address does not borrow the next line's fields.
  EXPECT_EQ(parse(echo + "\r\n0,10.0.0.9\r\n\r\nOK,1,2,3\r\n", out), KEL_E_MODEM_ERROR);
  // A bad pair ends the data there.
  ASSERT_EQ(parse(echo + "\r\n0,1.2.3.4,5,3,0102G3,0\r\n\r\nOK\r\n", out), KEL_OK);
  EXPECT_EQ(out.length, 2u);
  // No echo, no number before the first comma.
  EXPECT_EQ(parse("\r\n0,1.2.3.4,5,1,01,0\r\n\r\nOK\r\n", out), KEL_E_MODEM_ERROR);
  EXPECT_EQ(parse(echo + "\r\nx,1.2.3.4,5,1,01,0\r\n\r\nOK\r\n", out), KEL_E_MODEM_ERROR);
}

TEST(ModemText, SocketNumberRegistrationAndAddressAnswers) {
  int32_t number = -1;
  EXPECT_EQ(parseSocketNumber(*recordWith("AT+NSOCR=DGRAM,17,0,1,AF_INET\r\n",
                                          "AT+NSOCR=DGRAM,17,0,1,AF_INET\r\n\r\n6\r\n\r\nOK\r\n"),
                              &number),
            KEL_OK);
  EXPECT_EQ(number, 6);
  EXPECT_EQ(parseSocketNumber(*recordWith("AT+NSOCR\r\n", "AT+NSOCR\r\n\r\n99999999999999999999\r\n\r\nOK"), &number),
            KEL_E_CONNECTION);
  EXPECT_EQ(parseSocketNumber(*recordWith("AT+NSOCR\r\n", "AT+NSOCR\r\n\r\nOK\r\n"), &number), KEL_E_MODEM_ERROR);

  uint32_t registered = 9;
  EXPECT_EQ(parseRegistered(*recordWith("AT+CEREG?\r\n", "AT+CEREG?\r\n\r\n+CEREG: 2,1,\"1A2B\",\"01A2B3C4\",9\r\n"
                                                         "\r\nOK\r\n"),
                            &registered),
            KEL_OK);
  EXPECT_EQ(registered, 1u);
  // The stat is read from the +CEREG line, not from a comma further on.
  EXPECT_EQ(parseRegistered(*recordWith("AT+CEREG?\r\n", "AT+CEREG?\r\n\r\n+CEREG: 0\r\n\r\n+NSONMI:0,1\r\n\r\nOK"),
                            &registered),
            KEL_OK);
  EXPECT_EQ(registered, 0u);

  char address[8];
  EXPECT_EQ(parseAddress(*recordWith("AT+CGPADDR=0\r\n", "AT+CGPADDR=0\r\n\r\n+CGPADDR: 0,10.45.0.17\r\n\r\nOK"),
                         address, sizeof address),
            KEL_E_TOO_BIG);
  EXPECT_STREQ(address, "");
  EXPECT_EQ(parseAddress(*recordWith("AT+CGPADDR=0\r\n", "AT+CGPADDR=0\r\n\r\n+CGPADDR: 0,1.2.3.4\r\n\r\nOK"),
                         address, sizeof address),
            KEL_OK);
  EXPECT_STREQ(address, "1.2.3.4");
}

}  // namespace
}  // namespace kel::platform::modem
