// The GPU side's user folders, written once as data:
// X(enumerator, key, folder below the root; "" is the root itself).
#pragma once

// Lists the user folders as rows that an includer expands with its own three-argument macro X.
// PathType takes the enumerator and key from each row and BuildUserTree the enumerator and folder,
// so a new row yields both an enum value and a created folder. No separator stands between
// expansions, so X must supply its comma or semicolon. Keys must stay unique, because
// BuildUserTree fills a map and emplace ignores a second entry with an equal key. Folder names
// need not resemble enumerators: GameDataDir is data, while MetaDataDir is game_data.
// kPathTypeCount is separate and must be raised by hand.
#define KS_USER_PATHS(X)                                                                           \
    X(UserDir, 0, "")                                                                              \
    X(LogDir, 1, "log")                                                                            \
    X(ScreenshotsDir, 2, "screenshots")                                                            \
    X(ShaderDir, 3, "shader")                                                                      \
    X(TempDataDir, 4, "temp")                                                                      \
    X(GameDataDir, 5, "data")                                                                      \
    X(SysModuleDir, 6, "sys_modules")                                                              \
    X(DownloadDir, 7, "download")                                                                  \
    X(CapturesDir, 8, "captures")                                                                  \
    X(CheatsDir, 9, "cheats")                                                                      \
    X(PatchesDir, 10, "patches")                                                                   \
    X(MetaDataDir, 11, "game_data")                                                                \
    X(CustomTrophy, 12, "custom_trophy")                                                           \
    X(CustomConfigs, 13, "custom_configs")                                                         \
    X(CacheDir, 14, "cache")                                                                       \
    X(FontsDir, 15, "fonts")                                                                       \
    X(TrophyDir, 16, "trophy")                                                                     \
    X(HomeDir, 17, "home")                                                                         \
    X(CustomModules, 18, "custom_modules")                                                         \
    X(LicensesDir, 19, "licenses")
