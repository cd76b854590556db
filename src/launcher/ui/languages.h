#pragma once
// The game languages the launcher offers, by the console's language numbers.

#include <array>

namespace ks {

struct LanguageEntry {
    int id;
    const char* label;       // the Settings page's dropdown
    const char* short_name;  // the footer
    const char* name;        // the Manual Edit page
};

inline constexpr std::array<LanguageEntry, 19> kLanguages = {{
    {1, "1 - English (United States)", "English (US)", "English (US) (1)"},
    {2, "2 - French (Français)", "French", "French (2)"},
    {3, "3 - Spanish (Español)", "Spanish", "Spanish (3)"},
    {4, "4 - German (Deutsch)", "German", "German (4)"},
    {5, "5 - Italian (Italiano)", "Italian", "Italian (5)"},
    {6, "6 - Dutch (Nederlands)", "Dutch", "Dutch (6)"},
    {7, "7 - Portuguese (Português)", "Portuguese", "Portuguese (7)"},
    {8, "8 - Russian (Русский)", "Russian", "Russian (8)"},
    {12, "12 - Finnish (Suomi)", "Finnish", "Finnish (12)"},
    {13, "13 - Swedish (Svenska)", "Swedish", "Swedish (13)"},
    {14, "14 - Danish (Dansk)", "Danish", "Danish (14)"},
    {15, "15 - Norwegian (Norsk)", "Norwegian", "Norwegian (15)"},
    {16, "16 - Polish (Polski)", "Polish", "Polish (16)"},
    {17, "17 - Portuguese (Brazil)", "Portuguese (BR)", "Portuguese (Brazil) (17)"},
    {18, "18 - English (United Kingdom)", "English (UK)", "English (UK) (18)"},
    {19, "19 - Turkish (Türkçe)", "Turkish", "Turkish (19)"},
    {20, "20 - Spanish (Latin America)", "Spanish (LA)", "Spanish (Latin America) (20)"},
    {21, "21 - Arabic", "Arabic", "Arabic (21)"},
    {22, "22 - French (Canada)", "French (CA)", "French (Canada) (22)"},
}};

// The row whose id is `id`, else the first (English (US)).
const LanguageEntry& LanguageById(int id);

}  // namespace ks
