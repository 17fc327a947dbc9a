#pragma once
// The failure boundary of IntakeOptions' slots (private to the dialog's
// sources).

#include "DialogCustomLoader/intake_options.h"
#include "DialogCustomLoader/loader_dialog_common.h"

#include <type_traits>

template <class F>
bool IntakeOptions::guarded(F&& body) {
    return loader_dialog::runReporting(this, QStringLiteral("Load Data Settings"), std::forward<F>(body));
}

template <class Sender, class Signal, class Slot>
void IntakeOptions::connectGuarded(Sender* sender, Signal signal, Slot slot) {
    connect(sender, signal, this, [this, slot](auto&&... args) {
        // A clicked() slot takes nothing: the checked state is dropped.
        guarded([&] {
            if constexpr (std::is_invocable_v<Slot, decltype(args)...>) slot(args...);
            else slot();
        });
    });
}
