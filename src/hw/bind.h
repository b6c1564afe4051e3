#pragma once
// Which emulated machine the platform interface acts on. Binding is the launcher's act (and a
// test's); the system sees hw.h alone.

namespace pc {
class Machine;
}

namespace hw {

void bind(pc::Machine& machine);
void unbind();

// Binds a machine for the life of a scope, and unbinds it at the end.
class Binding {
public:
    explicit Binding(pc::Machine& machine) { bind(machine); }
    ~Binding() { unbind(); }
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;
};

} // namespace hw
