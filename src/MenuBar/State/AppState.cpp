/*
 * Builds the starting state in a function-local static, once even under concurrent first calls;
 * the remaining fields keep their defaults.
 */
#include "AppState.h"

#include "MBOptions.h"

const AppState &AppState::initial()
{
    static const AppState state = [] {
        AppState initialState;
        initialState.regionIndex = MBOptions::savedRegionIndex();
        initialState.languageIndex = MBOptions::savedLanguageIndex();
        return initialState;
    }();
    return state;
}
