#pragma once

#include <QString>

// A row's check-box state, stored as one digit. Mixed only survives from a
// stored file and counts as not selected.
enum class ProfileState
{
    NotSelected = 0,
    Selected = 1,
    Mixed = 2,
};

// One line of the profiles file: a named settings file.
struct ProfileEntry
{
    QString Name;
    QString Path; // absolute path of the profile's settings file
    ProfileState State = ProfileState::NotSelected;

    bool operator==(const ProfileEntry&) const = default;
};
