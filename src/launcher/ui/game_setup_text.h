#pragma once
// What the Game Setup page says about an examined game folder: the status
// headline and sentence, the preparation button and the four rows of the
// integrity table. No drawing here.

#include <string>

#include "launcher/ui/game_folder.h"

namespace ks {

enum class SetupTone { Green, Orange, Red, Warn };

struct SetupStatus {
    std::string headline;
    SetupTone tone;
    std::string sentence;
};
SetupStatus DescribeSetupStatus(const GameIntegrityInfo& info);

enum class PrepareButtonLook { Busy, Reprepare, PrepareNow, Missing };
struct PrepareButton {
    std::string label;
    PrepareButtonLook look;
    float width;     // pixels, not scaled
    bool clickable;  // starts a preparation
};
PrepareButton DescribePrepareButton(const GameIntegrityInfo& info, bool preparing);

struct IntegrityRow {
    std::string component;
    std::string status;
    SetupTone tone;
    std::string details;
};
// Folder path, executables, assets and configuration, trophy icons.
std::vector<IntegrityRow> DescribeIntegrityRows(const GameIntegrityInfo& info);

}  // namespace ks
