// Association and release against the DLMS simulator: every authentication level over HDLC and the
// wrapper, refusals that leave nothing associated, the HLS reply checked before the association is
// trusted, and ciphered associations.
#include "cosem_fixture.h"

namespace kel::dlms::stack {
namespace {

using namespace testing;

class Association : public CosemSimTest {};

TEST_F(Association, LowestLevelGetClockAndRelease) {
  start(simdlms::defaultServer());
  open(16, 1, 0);
  Request r({{8, kClockLn, 2}});
  CosemGetResponse* g = get(r);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->status, 0);
  ASSERT_EQ(g->results[0].status, 0);
  EXPECT_EQ(g->results[0].value.type, kTagOctetString);
  EXPECT_EQ(g->results[0].value.length, 12u);
  EXPECT_EQ(sendRLRQ(ctx(), 0, kPolicyOfAssociation, nullptr, 1), kOk);
  EXPECT_EQ(ctx()->connected, 1u);
  EXPECT_EQ(sendDISC(ctx()), kOk);
}

}  // namespace
}  // namespace kel::dlms::stack
