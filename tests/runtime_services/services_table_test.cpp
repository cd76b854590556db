// The services table against the list of the game's service imports, and
// its resolution by import key (the unnamed disc-map import included).
#include "runtime/services/services.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/nid.h"

namespace dovo4::runtime::services {
namespace {

// The game's service imports in table order; the disc-map function the game
// names only by identifier stands as "(unnamed disc map)".
const char* const kExpectedRows =
    "sceUserServiceInitialize,sceUserServiceTerminate,sceUserServiceGetInitialUser,"
    "sceUserServiceGetLoginUserIdList,sceUserServiceGetUserName,sceUserServiceGetEvent,"
    "sceSystemServiceParamGetInt,sceSystemServiceGetStatus,sceSystemServiceReceiveEvent,"
    "sceSystemServiceHideSplashScreen,sceSystemServiceLaunchWebBrowser,sceNetInit,sceNetTerm,"
    "sceNetErrnoLoc,sceNetPoolCreate,sceNetPoolDestroy,sceNetEpollCreate,sceNetEpollDestroy,"
    "sceNetResolverCreate,sceNetResolverDestroy,sceNetHtons,sceNetNtohs,sceNetHtonl,sceNetNtohl,"
    "sceNetInetPton,sceNetInetNtop,sceNetSocket,sceNetConnect,sceNetBind,sceNetListen,"
    "sceNetAccept,sceNetSend,sceNetSendto,sceNetRecv,sceNetRecvfrom,sceNetSetsockopt,"
    "sceNetGetsockopt,sceNetGetsockname,sceNetShutdown,sceNetSocketClose,sceNetSocketAbort,"
    "sceNetEpollControl,sceNetEpollWait,sceNetEpollAbort,sceNetResolverStartNtoa,"
    "sceNetResolverStartAton,sceNetCtlGetState,sceNetCtlGetInfo,sceNetCtlRegisterCallback,"
    "sceNetCtlCheckCallback,sceNetCtlUnregisterCallback,sceNetCtlGetNatInfo,sceSslInit,"
    "sceSslTerm,sceHttpInit,sceHttpTerm,sceHttpCreateTemplate,sceHttpDeleteTemplate,"
    "sceHttpCreateConnectionWithURL,sceHttpCreateRequestWithURL,sceHttpSendRequest,"
    "sceHttpCreateEpoll,sceHttpSetNonblock,sceHttpSetConnectTimeOut,sceHttpsEnableOption,"
    "sceHttpsDisableOption,sceHttpAddRequestHeader,sceHttpSetRequestContentLength,"
    "sceHttpDeleteConnection,sceHttpDeleteRequest,sceHttpAbortWaitRequest,sceHttpDestroyEpoll,"
    "sceHttpSetEpoll,sceHttpUnsetEpoll,sceHttpWaitRequest,sceHttpGetStatusCode,"
    "sceHttpGetResponseContentLength,sceHttpReadData,sceNpGetState,sceNpGetOnlineId,"
    "sceNpGetNpId,sceNpRegisterStateCallback,sceNpUnregisterStateCallback,"
    "sceNpRegisterGamePresenceCallback,sceNpRegisterPlusEventCallback,"
    "sceNpUnregisterPlusEventCallback,sceNpCheckCallback,sceNpSetNpTitleId,"
    "sceNpNotifyPlusFeature,sceNpSetContentRestriction,sceNpCreateAsyncRequest,"
    "sceNpDeleteRequest,sceNpAbortRequest,sceNpPollAsync,sceNpCheckNpAvailability,"
    "sceNpGetParentalControlInfo,sceNpCheckPlus,sceNpGetGamePresenceStatus,sceNpCmpNpId,"
    "sceNpCmpOnlineId,sceNpAuthCreateAsyncRequest,sceNpAuthDeleteRequest,sceNpAuthPollAsync,"
    "sceNpAuthGetAuthorizationCode,sceNpLookupCreateTitleCtx,sceNpLookupDeleteTitleCtx,"
    "sceNpLookupCreateAsyncRequest,sceNpLookupDeleteRequest,sceNpLookupAbortRequest,"
    "sceNpLookupPollAsync,sceNpLookupNpId,sceNpScoreCreateNpTitleCtx,sceNpScoreDeleteNpTitleCtx,"
    "sceNpScoreCreateRequest,sceNpScoreDeleteRequest,sceNpScoreAbortRequest,"
    "sceNpWebApiInitialize,sceNpWebApiTerminate,sceNpWebApiCreateContext,"
    "sceNpWebApiCreateRequest,sceNpWebApiSendRequest,sceNpWebApiDeleteRequest,"
    "sceNpWebApiAbortRequest,sceNpWebApiDeleteContext,sceNpWebApiReadData,"
    "sceNpWebApiGetHttpStatusCode,sceNpWebApiGetHttpResponseHeaderValue,"
    "sceNpWebApiGetHttpResponseHeaderValueLength,sceNpWebApiCreatePushEventFilter,"
    "sceNpWebApiDeletePushEventFilter,sceNpWebApiRegisterPushEventCallback,"
    "sceNpWebApiUnregisterPushEventCallback,sceNpWebApiUtilityParseNpId,"
    "sceNpMatching2ContextStart,sceNpMatching2ContextStop,sceNpMatching2DestroyContext,"
    "sceNpMatching2RegisterContextCallback,sceNpMatching2RegisterLobbyEventCallback,"
    "sceNpMatching2RegisterRoomEventCallback,sceNpMatching2RegisterSignalingCallback,"
    "sceNpMatching2SetDefaultRequestOptParam,sceNpMatching2CreateJoinRoom,"
    "sceNpMatching2JoinRoom,sceNpMatching2LeaveRoom,sceNpMatching2SearchRoom,"
    "sceNpMatching2GetServerId,sceNpMatching2GetWorldInfoList,sceNpMatching2GetLobbyInfoList,"
    "sceNpMatching2JoinLobby,sceNpMatching2LeaveLobby,sceNpMatching2GrantRoomOwner,"
    "sceNpMatching2KickoutRoomMember,sceNpMatching2SetRoomDataExternal,"
    "sceNpMatching2SetRoomDataInternal,sceNpMatching2SetRoomMemberDataInternal,"
    "sceNpMatching2SignalingGetConnectionStatus,sceNpMatching2SignalingGetPingInfo,"
    "sceNpSignalingDeleteContext,sceNpSignalingActivateConnection,"
    "sceNpSignalingDeactivateConnection,sceNpSignalingGetConnectionStatus,"
    "sceNpScoreCensorComment,sceNpScoreSanitizeComment,sceNpScoreGetBoardInfo,"
    "sceNpScoreGetGameData,sceNpScoreGetRankingByNpIdPcId,sceNpScoreGetRankingByRange,"
    "sceNpScoreRecordGameData,sceNpScoreRecordScore,sceNpScoreSetPlayerCharacterId,"
    "sceVoiceCreatePort,sceVoiceDeletePort,sceVoiceConnectIPortToOPort,"
    "sceVoiceDisconnectIPortFromOPort,sceVoiceStart,sceVoiceStop,sceVoiceGetPortInfo,"
    "sceVoiceReadFromOPort,sceVoiceWriteToIPort,sceAudioInInput,sceAudioInClose,"
    "sceNpMatching2Initialize,sceNpMatching2Terminate,sceNpMatching2CreateContext,"
    "sceNpSignalingInitialize,sceNpSignalingTerminate,sceNpSignalingCreateContext,"
    "sceCommonDialogInitialize,sceMsgDialogInitialize,sceMsgDialogOpen,sceMsgDialogUpdateStatus,"
    "sceMsgDialogTerminate,sceSaveDataDialogInitialize,sceSaveDataDialogOpen,"
    "sceSaveDataDialogUpdateStatus,sceSaveDataDialogTerminate,sceNpProfileDialogInitialize,"
    "sceNpProfileDialogOpen,sceNpProfileDialogUpdateStatus,sceNpProfileDialogTerminate,"
    "sceNpProfileDialogGetResult,sceNpCommerceDialogInitialize,sceNpCommerceDialogOpen,"
    "sceNpCommerceDialogUpdateStatus,sceNpCommerceDialogTerminate,sceImeDialogInit,"
    "sceImeDialogGetStatus,sceImeDialogGetResult,sceImeDialogTerm,sceImeDialogAbort,"
    "sceNpTrophyCreateContext,sceNpTrophyCreateHandle,sceNpTrophyRegisterContext,"
    "sceNpTrophyUnlockTrophy,sceNpTrophyGetGameInfo,sceNpTrophyGetTrophyInfo,"
    "scePlayGoInitialize,scePlayGoOpen,scePlayGoGetChunkId,scePlayGoGetLocus,"
    "scePlayGoSetInstallSpeed,sceMouseInit,sceMouseOpen,sceMouseRead,sceMouseClose,"
    "sceAudioInOpen,sceDiscMapIsRequestOnHDD,(unnamed disc map),sceVoiceInit,sceVoiceEnd,";

// Splits the comma-separated list into one string per row. The adjacent literals join into one
// string, so a name may start on any source line as long as a comma precedes it. The comma after
// the last name adds no empty row: getline then finds nothing left to read and the loop ends. A
// doubled comma in the middle would add an empty row and shift those after it.
std::vector<std::string> expected_rows() {
    std::vector<std::string> rows;
    std::stringstream list(kExpectedRows);
    std::string name;
    while (std::getline(list, name, ',')) rows.push_back(name);
    return rows;
}

// Walks the table and the expected names side by side, so a missing, extra or swapped row shows up
// at its index. Order matters beyond this test: the key test below addresses rows by number.
TEST(ServicesTable, HoldsTheGameServicesInOrderEachBound) {
    const auto table = services_table();
    const std::vector<std::string> expected = expected_rows();
    // Checks the list itself before it is used as the measure. A comma lost at the end of a
    // literal would fuse two names into one, such as sceNetTermsceNetErrnoLoc, and the count would
    // drop to 229.
    ASSERT_EQ(expected.size(), 230u);
    // Must be an ASSERT: the loop runs to the table's size and indexes the expected list with the
    // same i, so a longer table would read past its end.
    ASSERT_EQ(table.size(), expected.size());
    for (size_t i = 0; i < table.size(); ++i) {
        // A row without a symbol is the one known by identifier. The null test comes first because
        // a std::string cannot be built from a null pointer; the placeholder text is then compared
        // like any other name, which also fixes where that row stands.
        EXPECT_EQ(table[i].symbol ? std::string(table[i].symbol) : "(unnamed disc map)", expected[i])
            << "row " << i;
        // A null address is also the resolver's answer for an unknown key, so a row holding one
        // could not be told from a miss.
        EXPECT_NE(table[i].address, nullptr) << expected[i];
    }
}

// Looks up table rows through import keys and compares the result with the address in the row, so
// the expected values follow the table instead of being written out. Unknown keys and a null key
// must give nullptr.
TEST(ServicesTable, ResolvesByImportKey) {
    runtime_start(1);
    const auto table = services_table();
    // These two checks pin the numbers used in the cases below. Rows count from 0, so the last
    // four of the 230 are 226 to 229. A row inserted ahead of them makes the test stop here, with
    // a clearer message than a wrong address would give.
    ASSERT_STREQ(table[226].symbol, "sceDiscMapIsRequestOnHDD");
    ASSERT_EQ(table[227].symbol, nullptr);
    struct Case {
        // Text of the form "<identifier>#<suffix>". The string is owned by the case, so the
        // pointer handed to the resolver in the loop stays valid during the call.
        std::string key;
        void* expected;
    };
    // For the named rows the identifier is computed from the symbol, and the suffix differs from
    // case to case. The two cases that share one literal identifier differ in their suffix alone:
    // one finds row 227, the other nothing, so the unnamed row needs its library suffix as well.
    // The last case has a well-formed key for a function that is not among the 230 rows and must
    // also miss.
    const Case cases[] = {
        {ks::compute_nid("sceUserServiceInitialize") + "#D#E", table[0].address},
        {ks::compute_nid("sceNetNtohl") + "#E#F", table[23].address},
        {ks::compute_nid("sceVoiceEnd") + "#x#y", table[229].address},
        {ks::compute_nid("sceDiscMapIsRequestOnHDD") + "#libSceDiscMap", table[226].address},
        {"AAAAAAAAAAA#libSceDiscMap", table[227].address},  // unnamed: the identifier-only row
        {"AAAAAAAAAAA#D#E", nullptr},
        {ks::compute_nid("sceKernelUsleep") + "#p#J", nullptr},
    };
    // Addresses are compared, so two rows bound to the same function would look alike here. The
    // key is printed on failure because the cases have no names.
    for (const Case& c : cases) EXPECT_EQ(runtime_services_resolve(c.key.c_str()), c.expected) << c.key;
    // Tested apart from the cases, as their std::string keys cannot hold a null pointer.
    EXPECT_EQ(runtime_services_resolve(nullptr), nullptr);
}

}  // namespace
}  // namespace dovo4::runtime::services
