// LeakSanitizer suppressions for a program that imports STEP: the geometry kernel sets its STEP
// support up once per process (its settings registry, its editors, the writer's default axis, the
// driver table of its application framework) and never frees it. The kernel is not instrumented,
// so the fast unwinder sees only the kernel's allocating frame; these entries name exactly those
// frames, all inside the kernel's libraries. Leaks of this project's own code are reported as
// ever. A program returns this text from its __lsan_default_suppressions hook.
#pragma once

inline constexpr const char* kKELFeaCadLeakSuppressions =
    "leak:Standard_MMgrRaw::Allocate\n"
    "leak:Standard_MMgrRaw::Reallocate\n"
    "leak:IFSelect_Editor::IFSelect_Editor\n"
    "leak:GeomToStep_MakeDirection::GeomToStep_MakeDirection\n"
    "leak:TPrsStd_DriverTable::Get\n";
