// The GPU side's environment settings, written once as data.
//
// KS_FLAG_SETTINGS(X):   X(accessor, variable, fallback variable or nullptr, default)
// KS_NUMBER_SETTINGS(X): X(accessor, variable, fallback variable or nullptr, default)
// Settings with their own parse rules are declared by hand in settings.h.
#pragma once

// Lists the on/off and the integer settings as X-macro rows, so one table can be expanded in
// several places without the copies drifting apart. Nothing is read from the environment here: a
// row has an effect only where a macro is passed as X, and that macro decides how names and
// default are used. It must accept nullptr as the fallback, as in the IsOccludeAll row.
// IsVkHostMarkersEnabled and IsVkGuestMarkersEnabled name the same two variables, so the
// environment cannot set them apart. Each row except a table's last ends in a backslash; a line
// comment among the rows would swallow those after it.
#define KS_FLAG_SETTINGS(X)                                                                        \
    X(IsPerfLog, "KS_PERF_LOG", "DH_PERF_LOG", false)                                              \
    X(IsVkValidationEnabled, "KS_VK_VALIDATION", "DH_VK_VALIDATION", false)                        \
    X(IsVkValidationSyncEnabled, "KS_VK_VALIDATION_SYNC", "DH_VK_VALIDATION_SYNC", false)          \
    X(IsHdrAllowed, "KS_HDR", "DH_HDR", false)                                                     \
    X(IsSyncSubmit, "KS_SYNC_SUBMIT", "DH_SYNC_SUBMIT", false)                                     \
    X(IsCopyGpuBuffers, "KS_COPY_GPU_BUFFERS", "DH_COPY_GPU_BUFFERS", false)                       \
    X(IsOccludeAll, "KS_OCCLUDE_ALL", nullptr, false)                                              \
    X(IsGpuThreadCoreReserve, "KS_GPU_THREAD_CORE_RESERVE", "DH_GPU_THREAD_CORE_RESERVE", true)    \
    X(IsVkHostMarkersEnabled, "KS_VK_MARKERS", "DH_VK_MARKERS", false)                             \
    X(IsVkGuestMarkersEnabled, "KS_VK_MARKERS", "DH_VK_MARKERS", false)                            \
    X(IsNullGPU, "KS_NULL_GPU", "DH_NULL_GPU", false)                                              \
    X(IsReadbackLinearImagesEnabled, "KS_READBACK_LINEAR", "DH_READBACK_LINEAR", true)             \
    X(IsReadbackLinearImagesAsync, "KS_READBACK_LINEAR_ASYNC", "DH_READBACK_LINEAR_ASYNC", true)   \
    X(IsReadbackOffload, "KS_READBACK_OFFLOAD", "DH_READBACK_OFFLOAD", true)                       \
    X(IsTextureViewMemo, "KS_TEXTURE_VIEW_MEMO", nullptr, true)                                    \
    X(IsFindimgTrustGen, "KS_FINDIMG_TRUST_GEN", nullptr, true)                                    \
    X(IsClampAutoVtx, "KS_CLAMP_AUTO_VTX", "DH_CLAMP_AUTO_VTX", true)                              \
    X(IsDirectMemoryAccessEnabled, "KS_DIRECT_MEMORY_ACCESS", "DH_DIRECT_MEMORY_ACCESS", false)    \
    X(IsDumpShaders, "KS_DUMP_SHADERS", "DH_DUMP_SHADERS", false)                                  \
    X(IsPipelineCacheEnabled, "KS_PIPELINE_CACHE", "DH_PIPELINE_CACHE", true)                      \
    X(IsSpecMruPermProbe, "KS_SPEC_MRU_PERM_PROBE", "DH_SPEC_MRU_PERM_PROBE", true)                \
    X(IsSyncFlip, "KS_SYNC_FLIP", "DH_SYNC_FLIP", false)                                           \
    X(IsFsrEnabled, "KS_FSR1", "DH_FSR1", false)                                                   \
    X(IsRcasEnabled, "KS_RCAS", "DH_RCAS", true)                                                   \
    X(IsRenderdocEnabled, "KS_RENDERDOC", "DH_RENDERDOC", false)

// Rows have the same four columns as the flag table, but the default is an integer, and each row
// here names a fallback variable. Two defaults are -1, so the type an expansion gives the value
// must be signed; an unsigned one would turn them into huge numbers. The accessor is a bare token,
// not a string, so X can use it directly as a function name: with X(name, var, old, def), the
// GetMaxPendingFlips row supplies that identifier, its two variable names and 2. Accessors must
// therefore stay unique across both tables if they are expanded into one scope.
#define KS_NUMBER_SETTINGS(X)                                                                      \
    X(GetGpuId, "KS_GPU_ID", "DH_GPU_ID", -1)                                                      \
    X(GetCpIdleSpinUs, "KS_CP_SPIN_US", "DH_CP_SPIN_US", -1)                                       \
    X(GetTrackerLockSpinRounds, "KS_TRACKER_SPIN", "DH_TRACKER_SPIN", 32)                          \
    X(GetAdaptiveSkipCachesMode, "KS_SKIPCACHES", "DH_SKIPCACHES", 2)                              \
    X(GetStreamCopyWorkers, "KS_STREAM_WORKERS", "DH_STREAM_WORKERS", 0)                           \
    X(GetStreamCopyLaneThreads, "KS_STREAM_COPY_LANE_THREADS", "DH_STREAM_COPY_LANE_THREADS", 1)   \
    X(GetStreamCopyIdleUs, "KS_STREAM_COPY_IDLE_US", "DH_STREAM_COPY_IDLE_US", 20)                 \
    X(GetStreamCopySpinRounds, "KS_STREAM_COPY_SPIN_ROUNDS", "DH_STREAM_COPY_SPIN_ROUNDS", 4)      \
    X(GetReadbacksMode, "KS_READBACKS", "DH_READBACKS", 1)                                         \
    X(GetForceFlipRate, "KS_FORCE_FLIP_RATE", "DH_FORCE_FLIP_RATE", 0)                             \
    X(GetInternalScreenWidth, "KS_INTERNAL_WIDTH", "DH_INTERNAL_WIDTH", 1920)                      \
    X(GetInternalScreenHeight, "KS_INTERNAL_HEIGHT", "DH_INTERNAL_HEIGHT", 1080)                   \
    X(GetMaxPendingFlips, "KS_MAX_PENDING_FLIPS", "DH_MAX_PENDING_FLIPS", 2)                       \
    X(GetRcasAttenuation, "KS_RCAS_ATTENUATION", "DH_RCAS_ATTENUATION", 250)
