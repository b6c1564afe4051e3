#pragma once
// Which emulated machine the platform interface acts on. Binding is the launcher's act (and a
// test's); the system sees hw.h alone.

namespace pc {
class Machine;
}

namespace hw {

void bind(pc::Machine& machine);
void unbind();

// Runs program on machine, bound to the platform interface for the run, and unbinds it: how the
// launcher starts the system.
int runOn(pc::Machine& machine, int (*program)());

// Binds a machine for the life of a scope, and unbinds it at the end (tests that call the
// system's modules one by one).
class Binding {
public:
    explicit Binding(pc::Machine& machine) { bind(machine); }
    ~Binding() { unbind(); }
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;
};

} // namespace hw
