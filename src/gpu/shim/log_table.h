// The GPU side's log levels and log classes, written once as data.
//
// KS_LOG_LEVELS(X): X(enumerator, value, printed name)
// KS_LOG_CLASSES(X): X(enumerator, number); the number is what a log line prints.
#pragma once

#define KS_LOG_LEVELS(X)                                                                           \
    X(Trace, 0, "Trace")                                                                           \
    X(Debug, 1, "Debug")                                                                           \
    X(Info, 2, "Info")                                                                             \
    X(Warning, 3, "Warning")                                                                       \
    X(Error, 4, "Error")                                                                           \
    X(Critical, 5, "Critical")

#define KS_LOG_CLASSES(X)                                                                          \
    X(Common, 1)           /* threads, cores, timing */                                            \
    X(Common_Filesystem, 2) /* user folders and files */                                           \
    X(Debug, 9)            /* assertions and unreachable code */                                   \
    X(Lib_Kernel, 14)      /* kernel event queues and timers */                                    \
    X(Lib_GnmDriver, 21)   /* Gnm driver and packet interpreter */                                 \
    X(Lib_VideoOut, 24)    /* video out */                                                         \
    X(Frontend, 98)        /* window */                                                            \
    X(Render, 100)         /* command processor, caches, pipeline store */                         \
    X(Render_Vulkan, 101)  /* Vulkan back end and rasterizer */                                    \
    X(Render_Recompiler, 102) /* shader recompiler */                                              \
    X(Render_SkipCache, 103)  /* skip-cache framework */                                           \
    X(ImGui, 105)          /* overlay */
