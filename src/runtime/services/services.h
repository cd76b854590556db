#pragma once
// The system services an offline console with one signed-out user answers:
// user and system service, common dialogs, the IME dialog, PlayGo's chunk
// calls, mouse, voice, audio input, disc map, and the network, HTTP and NP
// libraries. Every row of the services table is one of these functions,
// called by the game with the System V convention.

#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/registry/export_table.h"
#include "runtime/registry/registry.h"

// Host function for an import: the GPU library's online version first for
// the network and NP groups when KS_ONLINE begins with "1", then the table.
void* runtime_services_resolve(const char* key);
// Joins the services and the offline stubs to the import resolution (once).
void runtime_services_install();

namespace dovo4::runtime::services {

// The services table, in order (the unnamed disc-map row has a null name).
std::span<const dovo4::runtime::ExportRow> services_table();

// --- shared state ----------------------------------------------------------------------
// The one counter behind every id a create or register call hands out.
int32_t take_next_id();

// --- error codes -----------------------------------------------------------------------
inline constexpr int32_t kUserInvalidArgument = static_cast<int32_t>(0x80960005);
inline constexpr int32_t kUserNoEvent = static_cast<int32_t>(0x80960007);
inline constexpr int32_t kUserBufferTooSmall = static_cast<int32_t>(0x8096000A);
inline constexpr int32_t kSystemInvalidArgument = static_cast<int32_t>(0x80A10003);
inline constexpr int32_t kSystemNoEvent = static_cast<int32_t>(0x80A10004);
inline constexpr int32_t kDialogNotInitialized = static_cast<int32_t>(0x80B80003);
inline constexpr int32_t kDialogAlreadyInitialized = static_cast<int32_t>(0x80B80004);
inline constexpr int32_t kImeBusy = static_cast<int32_t>(0x80BC0003);
inline constexpr int32_t kImeInvalidArgument = static_cast<int32_t>(0x80BC0004);
inline constexpr int32_t kImeNotFinished = static_cast<int32_t>(0x80BC0101);
inline constexpr int32_t kPlayGoBadHandle = static_cast<int32_t>(0x80B20009);
inline constexpr int32_t kMouseInvalidArgument = static_cast<int32_t>(0x80DF0001);
inline constexpr int32_t kAudioInUnavailable = static_cast<int32_t>(0x80260109);
inline constexpr int32_t kDiscMapUnavailable = static_cast<int32_t>(0x81100004);
inline constexpr int32_t kVoiceInvalidArgument = static_cast<int32_t>(0x8029000B);
inline constexpr int32_t kTrophyInvalidArgument = static_cast<int32_t>(0x80551604);
inline constexpr int32_t kNetFamilyUnsupported = static_cast<int32_t>(0x80410116);
inline constexpr int32_t kNetUnreachable = static_cast<int32_t>(0x80410133);
inline constexpr int32_t kNetCtlInvalidArgument = static_cast<int32_t>(0x80412107);
inline constexpr int32_t kNetCtlNoInfo = static_cast<int32_t>(0x80412108);
inline constexpr int32_t kHttpUnavailable = static_cast<int32_t>(0x80431063);
inline constexpr int32_t kHttpInvalidArgument = static_cast<int32_t>(0x80431077);
inline constexpr int32_t kNpInvalidArgument = static_cast<int32_t>(0x80550003);
inline constexpr int32_t kNpSignedOut = static_cast<int32_t>(0x80550006);
inline constexpr int32_t kNpIdsDiffer = static_cast<int32_t>(0x80550609);

// --- families --------------------------------------------------------------------------
int32_t ok_void();
int32_t next_id();

// --- user and system service ---------------------------------------------------------
int32_t user_service_init();
int32_t user_initial(int32_t* user);
int32_t user_id_list(int32_t* list);
int32_t user_name(int32_t user, char* buffer, uint64_t size);
int32_t user_event(int32_t* event);
int32_t system_param_int(int32_t id, int32_t* value);
int32_t system_status(void* status);
int32_t system_receive_event(void* event);
int32_t hide_splash();
int32_t launch_web_browser(int32_t user, const char* url, const void* parameters);

// --- common dialogs ------------------------------------------------------------------
enum class Dialog { Common, Message, SaveData, NpProfile, NpCommerce, Ime };
template <Dialog D> int32_t dialog_initialize();
template <Dialog D> int32_t dialog_open(const void* parameters);
template <Dialog D> int32_t dialog_update_status();
template <Dialog D> int32_t dialog_terminate();
int32_t profile_dialog_result(int32_t* result);
// Clears every dialog's state (tests).
void reset_dialogs();

// --- IME dialog ------------------------------------------------------------------------
int32_t ime_init(const void* parameters, const void* extended);
int32_t ime_status();
int32_t ime_result(uint32_t* result);
int32_t ime_term();

// --- PlayGo, mouse, voice, audio input, disc map ---------------------------------------
int32_t playgo_initialize(const void* parameters);
int32_t playgo_open(int32_t* handle, const void* parameters);
int32_t playgo_chunk_ids(int32_t handle, uint16_t* ids, uint32_t capacity, uint32_t* count);
int32_t playgo_locus(int32_t handle, const uint16_t* ids, uint32_t count, int8_t* loci);
int32_t playgo_install_speed(int32_t handle, int32_t speed);
// The chunk count scePlayGoInitialize read (1 before it ran).
uint32_t playgo_chunk_count();
int32_t mouse_read(int32_t handle, void* data, int32_t count);
int32_t voice_port(int32_t kind, const void* parameters, uint32_t* port);
int32_t voice_port_info(uint32_t port, void* info);
int32_t voice_read(uint32_t port, void* data, uint32_t* size);
int32_t audio_in_unavailable();
int32_t disc_map_unavailable();

// --- network, HTTP and NP rows -----------------------------------------------------------
int32_t* net_errno_loc();
uint16_t net_byte_order16(uint16_t value);
uint32_t net_byte_order32(uint32_t value);
int32_t net_inet_pton(int32_t family, const char* text, void* address);
const char* net_inet_ntop(int32_t family, const void* address, char* text, uint32_t size);
int32_t net_unreachable();
int32_t netctl_state(int32_t* state);
int32_t netctl_info();
int32_t netctl_register(void* function, void* argument, int32_t* id);
int32_t netctl_nat_info(void* record);
int32_t http_unavailable();
int32_t http_create_epoll(int32_t context, uint64_t* handle);
int32_t http_wait_request(uint64_t handle, void* events, int32_t count, int64_t timeout_us);
int32_t np_state(int32_t user, int32_t* state);
int32_t np_compare(const void* a, const void* b);
int32_t np_poll_async(int32_t request, int32_t* result);
int32_t np_signed_out();

// --- trophy library rows ---------------------------------------------------------------
int32_t trophy_context(int32_t* context, int32_t user, uint32_t service_label, uint64_t options);
int32_t trophy_handle(int32_t* handle);
int32_t trophy_unlock(int32_t context, int32_t handle, int32_t trophy_id, int32_t* platinum_id);
int32_t trophy_game_info(int32_t context, int32_t handle, void* details, void* data);
int32_t trophy_info(int32_t context, int32_t handle, int32_t trophy_id, void* details,
                    void* data);

}  // namespace dovo4::runtime::services
