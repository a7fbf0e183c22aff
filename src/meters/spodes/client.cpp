// SPODES client: creation and disposal, the operation frame (lock, exchanges, completion, unlock), the
// channel relay that notices a host's stop request, and the read and write helpers over the typed client.
//
// Association lifetime: the typed client reuses an association while its last successful exchange is
// younger than its idle limit. That limit starts at 30 s; after every new association the completion
// step reads the meter's own HDLC inactivity time-out (23 / 0.0.22.0.0.255 / 8) once and sets the limit
// to min(that, ReuseLimitSeconds), so a meter that drops idle links sooner is never spoken to on a link
// it has already dropped, and one that keeps them longer is reused up to the setting (120 s by default).
#include <cstring>

#include "foundation/clock.h"
#include "meters/spodes/internal.h"

namespace kel::spodes {
namespace {

constexpr uint16_t kLinkBuffer = 1024;
constexpr uint32_t kApduCapacity = 65535;
constexpr uint16_t kMaxInfo = 255;
constexpr uint32_t kMaxServerAddress = 0x3FFF;  // 14 bits: the 4-byte HDLC address form

Kel_Spodes_Client* owner(void* o) { return static_cast<Kel_Spodes_Client*>(o); }

// The relay channel: the typed client talks through it; every slot forwards to the host's channel. A
// stop request from the host's read callback is remembered for the operation, and from then on the
// relay reports the line as gone, so the stack gives up at its next step instead of retrying.
uint32_t relayWrite(void* o, const uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* written) {
  Kel_Spodes_Client* ctx = owner(o);
  if (ctx->StopSeen != 0) {
    *written = 0;
    return KEL_E_NOT_READY;
  }
  return Kel_SerialChannel_Write(ctx->Params.Channel, data, length, timeoutMs, written);
}

uint32_t relayRead(void* o, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs, uint32_t* received) {
  Kel_Spodes_Client* ctx = owner(o);
  *received = 0;
  if (ctx->StopSeen != 0) return KEL_E_NOT_READY;
  const uint32_t r = Kel_SerialChannel_Read(ctx->Params.Channel, buffer, capacity, timeoutMs, received);
  if (r == KEL_STOP_REQUESTED) {
    ctx->StopSeen = 1;
    *received = 0;
    return KEL_E_NOT_READY;
  }
  return r;
}

uint32_t relayClear(void* o, uint32_t direction) {
  return Kel_SerialChannel_ClearBuffer(owner(o)->Params.Channel, direction);
}

uint32_t relayReOpen(void* o, uint32_t delayMs) { return Kel_SerialChannel_ReOpen(owner(o)->Params.Channel, delayMs); }

uint32_t relaySetParams(void* o, uint32_t baudRate, uint32_t parity, uint8_t dataBits, uint32_t stopBits,
                        uint32_t flowControl) {
  return Kel_SerialChannel_SetParams(owner(o)->Params.Channel, baudRate, parity, dataBits, stopBits, flowControl);
}

uint32_t relayIsConnected(void* o, uint32_t* connected) {
  Kel_Spodes_Client* ctx = owner(o);
  if (ctx->StopSeen != 0) {
    *connected = 0;
    return KEL_OK;
  }
  return Kel_SerialChannel_GetIsConnected(ctx->Params.Channel, connected);
}

uint32_t relayDelay(void* o, uint32_t* delayMs) {
  return Kel_SerialChannel_GetLastChannelDelay(owner(o)->Params.Channel, delayMs);
}

void makeRelay(Kel_Spodes_Client* ctx) {
  Kel_SerialChannel& relay = ctx->Relay;
  std::memset(&relay, 0, sizeof relay);
  const Kel_SerialChannel* real = ctx->Params.Channel;
  relay.Owner = ctx;
  relay.Type = real->Type;
  relay.LockName = real->LockName;
  relay.BaudRate = real->BaudRate;
  relay.Parity = real->Parity;
  relay.DataBits = real->DataBits;
  relay.StopBits = real->StopBits;
  relay.FlowControl = real->FlowControl;
  relay.Write = relayWrite;
  relay.Read = relayRead;
  relay.ClearBuffer = relayClear;
  relay.ReOpen = relayReOpen;
  relay.SetParams = relaySetParams;
  relay.IsConnected = relayIsConnected;
  relay.ChannelDelay = relayDelay;
}

uint32_t onConnected(void* argument) {
  owner(argument)->FreshAssociation = 1;
  return KEL_OK;
}

uint32_t reuseSetting(const Kel_Spodes_Client* ctx) {
  return ctx->Params.ReuseLimitSeconds != 0 ? ctx->Params.ReuseLimitSeconds : KEL_SPODES_DEFAULT_REUSE_LIMIT;
}

bool channelTransport(uint32_t transport) {
  return transport == KEL_DLMS_TRANSPORT_HDLC || transport == KEL_DLMS_TRANSPORT_WRAPPER ||
         transport == KEL_DLMS_TRANSPORT_WRAPPER_UDP;
}

}  // namespace

uint32_t lock(Kel_Spodes_Client* ctx) {
  if (ctx->Created != 1) return KEL_E_NOT_READY;
  const uint32_t r = Kel_P_Mutex_LockImp(&ctx->Mutex);
  if (KEL_FAILED(r)) return r;
  if (ctx->Created != 1) {  // disposed while this call waited
    Kel_P_Mutex_UnlockImp(&ctx->Mutex);
    return KEL_E_NOT_READY;
  }
  ctx->LockHeld = 1;
  return KEL_OK;
}

void drainAfterStop(Kel_Spodes_Client* ctx) {
  Kel_SerialChannel* channel = ctx->Params.Channel;
  Kel_SerialChannel_ClearBuffer(channel, KEL_CHANNEL_CLEAR_RECEIVE);
  uint8_t scrap[256];
  // Bounded, so that a line that never falls quiet cannot hold the operation.
  for (int i = 0; i < 64; ++i) {
    uint32_t got = 0;
    const uint32_t r = Kel_SerialChannel_Read(channel, scrap, sizeof scrap, ctx->Params.ResponseTimeoutMs, &got);
    if (KEL_FAILED(r) || r == KEL_STOP_REQUESTED || got == 0) break;
  }
}

uint32_t unlock(Kel_Spodes_Client* ctx) {
  if (ctx->LockHeld != 1) return KEL_E_NOT_READY;
  ctx->LockHeld = 0;
  return Kel_P_Mutex_UnlockImp(&ctx->Mutex);
}

uint32_t complete(Kel_Spodes_Client* ctx) {
  if (ctx->FreshAssociation == 0) return KEL_OK;
  uint8_t result = 0xFF;
  const uint32_t r = read(ctx, hdlcSetupObject(0, 8), &result);
  if (KEL_FAILED(r)) return r;  // FreshAssociation stays: the next completion step tries again
  double seconds = 0;
  if (result == 0 && !KEL_FAILED(answerNumber(ctx, &seconds)) && seconds >= 1) {
    const uint32_t setting = reuseSetting(ctx);
    const uint32_t limit = seconds < setting ? static_cast<uint32_t>(seconds) : setting;
    if (!KEL_FAILED(Kel_Dlms_Client_SetInactivityLimit(&ctx->Dlms, limit))) ctx->ReuseLimitSeconds = limit;
  }
  ctx->FreshAssociation = 0;
  return KEL_OK;
}

uint32_t read(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject& object, uint8_t* result) {
  *result = 0xFF;
  return Kel_Dlms_Client_ReadValue(&ctx->Dlms, &object, result);
}

uint32_t readStrict(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject& object) {
  uint8_t result = 0xFF;
  const uint32_t r = read(ctx, object, &result);
  if (KEL_FAILED(r)) return r;
  return result == 0 ? KEL_OK : KEL_E_REFUSED;
}

uint32_t writeStrict(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject& object) {
  uint8_t result = 0xFF;
  const uint32_t r = Kel_Dlms_Client_WriteValue(&ctx->Dlms, &object, &result);
  if (KEL_FAILED(r)) return r;
  return result == 0 ? KEL_OK : KEL_E_REFUSED;
}

uint32_t writeValue(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject& object, const Kel_Dlms_ValueParams& value) {
  const uint32_t r = Kel_Dlms_Client_SetDataClass_ValueParams(&ctx->Dlms, &value);
  if (KEL_FAILED(r)) return r;
  return writeStrict(ctx, object);
}

uint32_t actStrict(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject& object, const Kel_Dlms_ValueParams* parameter) {
  // Placing (or clearing) the parameter right before the action: a datum an earlier setter placed for
  // the same method number of another object must never ride along.
  uint32_t r = Kel_Dlms_Client_SetActionParameter(&ctx->Dlms, parameter);
  if (KEL_FAILED(r)) return r;
  uint8_t result = 0xFF;
  r = Kel_Dlms_Client_ExecuteAction(&ctx->Dlms, &object, object.Index, &result);
  if (KEL_FAILED(r)) return r;
  return result == 0 ? KEL_OK : KEL_E_REFUSED;
}

uint32_t answerNumber(Kel_Spodes_Client* ctx, double* number) {
  Kel_Dlms_ValueParams v{};
  const uint32_t r = Kel_Dlms_Client_GetDataClass_ValueParams(&ctx->Dlms, &v);
  if (KEL_FAILED(r)) return r;
  return KEL_FAILED(Kel_Dlms_Utils_GetValue(&v, number)) ? KEL_E_NOT_READY : KEL_OK;
}

uint32_t answerTextOrBytes(Kel_Spodes_Client* ctx, char* buffer, uint32_t capacity) {
  std::memset(buffer, 0, capacity);
  Kel_Dlms_ValueParams v{};
  const uint32_t r = Kel_Dlms_Client_GetDataClass_ValueParams(&ctx->Dlms, &v);
  if (KEL_FAILED(r)) return r;
  if (v.Tag == KEL_DLMS_TAG_VISIBLE_STRING || v.Tag == KEL_DLMS_TAG_UTF8_STRING) {
    if (v.Length >= capacity) return KEL_E_TOO_BIG;
  } else if (v.Tag == KEL_DLMS_TAG_OCTET_STRING) {
    if (v.Length > capacity) return KEL_E_TOO_BIG;
  } else {
    return KEL_OK;  // a number or a structure: nothing to copy
  }
  if (v.Length > 0) std::memcpy(buffer, v.Data, v.Length);
  return KEL_OK;
}

}  // namespace kel::spodes

using namespace kel::spodes;

extern "C" {

KEL_API uint32_t Kel_Spodes_Client_CreateContext(Kel_Spodes_Client* ctx, const Kel_Spodes_ClientParams* params) {
  if (ctx == nullptr || params == nullptr) return KEL_E_INVALID_ARG;
  if (channelTransport(params->Transport) && params->Channel == nullptr) return KEL_E_INVALID_ARG;
  if (params->ServerAddress > kMaxServerAddress) return KEL_E_INVALID_ARG;
  const uint8_t passwordLength = params->PasswordLength != 0
                                     ? params->PasswordLength
                                     : static_cast<uint8_t>(strnlen(reinterpret_cast<const char*>(params->Password),
                                                                    KEL_SPODES_PASSWORD_SIZE));
  if (passwordLength > KEL_SPODES_PASSWORD_SIZE) return KEL_E_INVALID_ARG;

  std::memset(ctx, 0, sizeof *ctx);
  ctx->Params = *params;
  uint32_t r = Kel_P_Mutex_CreateImp(&ctx->Mutex);
  if (KEL_FAILED(r)) return r;
  if (params->Channel != nullptr) makeRelay(ctx);

  Kel_Dlms_ClientParams client{};
  client.ResponseTimeoutMs = params->ResponseTimeoutMs;
  client.InterCharTimeoutMs = params->InterCharTimeoutMs;
  client.LinkBufferSize = kLinkBuffer;
  client.ApduCapacity = kApduCapacity;
  client.Transport = params->Transport;
  client.Ciphering = 0;
  client.OnConnected = onConnected;
  client.OnConnectedArg = ctx;
  client.ReleaseBeforeAssociate = params->ReleaseBeforeAssociate;

  Kel_Dlms_PortParams port{};
  port.BaudRate = params->BaudRate;
  port.Parity = static_cast<uint8_t>(params->Parity);
  port.Channel = params->Channel != nullptr ? &ctx->Relay : nullptr;
  port.PlcRead = params->PlcRead;
  port.PlcSend = params->PlcSend;
  port.PlcTryLock = params->PlcTryLock;
  port.PlcUnlock = params->PlcUnlock;
  port.PlcSessionA = params->PlcSessionA;
  port.PlcSessionB = params->PlcSessionB;
  port.PlcSession = params->PlcSession;

  // The 2-byte address form carries 7 bits per byte: a physical address above 127 needs the 4-byte form.
  Kel_Dlms_HdlcParams hdlc{};
  hdlc.ServerAddressSize = params->ServerAddress > 127 ? 4 : 2;
  hdlc.ClientAddress = params->AccessLevel == 1 ? 0x10 : params->AccessLevel == 2 ? 0x20 : 0x30;
  hdlc.ServerUpperAddress = 1;
  hdlc.ServerLowerAddress = static_cast<uint16_t>(params->ServerAddress);
  hdlc.WindowRx = 1;
  hdlc.WindowTx = 1;
  hdlc.MaxInfoRx = kMaxInfo;
  hdlc.MaxInfoTx = kMaxInfo;
  hdlc.SnrmWithParameters = 1;

  Kel_Dlms_AarqParams aarq{};
  aarq.AssociationMode = 1;
  aarq.Mechanism = params->AccessLevel == 1 ? 0 : params->AccessLevel == 2 ? 1 : 2;
  aarq.SecurityPolicyCode = 0;
  aarq.TagLength = 12;
  std::memcpy(aarq.Password, params->Password, passwordLength);
  aarq.PasswordLength = passwordLength;
  aarq.MaxPduSize = 0xFFFF;
  aarq.ProposedConformance = 0x1FFF;
  aarq.ClientChallengeLength = 16;  // drawn from the system's random source by the typed client
  aarq.Confirmed = 1;
  aarq.AssumedServerPduSize = 0xFFFF;

  r = Kel_Dlms_Client_CreateContext(&ctx->Dlms, &client, &port, &hdlc, &aarq);
  std::memset(&aarq, 0, sizeof aarq);
  if (KEL_FAILED(r)) {
    Kel_P_Mutex_DeleteImp(&ctx->Mutex);
    std::memset(ctx, 0, sizeof *ctx);
    return r;
  }
  ctx->ReuseLimitSeconds =
      KEL_SPODES_INITIAL_REUSE_LIMIT < reuseSetting(ctx) ? KEL_SPODES_INITIAL_REUSE_LIMIT : reuseSetting(ctx);
  Kel_Dlms_Client_SetInactivityLimit(&ctx->Dlms, ctx->ReuseLimitSeconds);
  ctx->Created = 1;
  return KEL_OK;
}

KEL_API uint32_t Kel_Spodes_Client_DisposeContext(Kel_Spodes_Client* ctx) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  if (ctx->Created != 1) return KEL_OK;
  uint32_t r = lock(ctx);
  if (KEL_FAILED(r)) return r;
  ctx->StopSeen = 0;  // a stop of an earlier operation does not keep the release from the line
  r = Kel_Dlms_Client_DisposeContext(&ctx->Dlms);
  ctx->Created = 0;
  std::memset(ctx->Params.Password, 0, sizeof ctx->Params.Password);
  unlock(ctx);
  Kel_P_Mutex_DeleteImp(&ctx->Mutex);
  return done(r);
}

KEL_API uint32_t Kel_Spodes_Client_SetupSerialChannel(Kel_Spodes_Client* ctx) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  if (ctx->Params.Channel == nullptr) return KEL_OK;
  return done(Kel_SerialChannel_SetParams(ctx->Params.Channel, ctx->Params.BaudRate, ctx->Params.Parity, 8, 1, 0));
}

KEL_API uint32_t Kel_Spodes_Client_SetupPassword(Kel_Spodes_Client* ctx, const uint8_t* password, uint8_t length) {
  if (ctx == nullptr || (password == nullptr && length != 0)) return KEL_E_INVALID_ARG;
  if (length > KEL_SPODES_PASSWORD_SIZE) return KEL_E_INVALID_ARG;
  return operate(
      ctx,
      [&] {
        const uint32_t r = Kel_Dlms_Client_SetupPassword(&ctx->Dlms, password, length);
        if (!KEL_FAILED(r)) {
          std::memset(ctx->Params.Password, 0, sizeof ctx->Params.Password);
          if (length != 0) std::memcpy(ctx->Params.Password, password, length);
          ctx->Params.PasswordLength = length;
        }
        return r;
      },
      Completion::kSkip);
}

KEL_API uint32_t Kel_Spodes_Client_GetReuseLimit(Kel_Spodes_Client* ctx, uint32_t* seconds) {
  if (ctx == nullptr || seconds == nullptr) return KEL_E_INVALID_ARG;
  *seconds = 0;
  if (ctx->Created != 1) return KEL_E_NOT_READY;
  *seconds = ctx->ReuseLimitSeconds;
  return KEL_OK;
}

KEL_API uint32_t Kel_Spodes_Client_SendCommand(Kel_Spodes_Client* ctx, const uint8_t* request, uint16_t requestLength,
                                               uint8_t* response, uint16_t responseCapacity, uint8_t* result,
                                               uint16_t* responseLength, uint32_t* truncated) {
  if (ctx == nullptr || request == nullptr || response == nullptr || result == nullptr || responseLength == nullptr ||
      truncated == nullptr) {
    return KEL_E_INVALID_ARG;
  }
  return operate(ctx, [&] {
    return Kel_Dlms_Client_SendCommand(&ctx->Dlms, request, requestLength, response, responseCapacity, result,
                                       responseLength, truncated);
  });
}

}  // extern "C"
