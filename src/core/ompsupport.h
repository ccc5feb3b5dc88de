// The LLVM runtime's kmp_set_blocktime(0) has no GCC counterpart: libgomp
// takes OMP_WAIT_POLICY=PASSIVE from the environment at load, which the
// scripts export. The call sites keep this hook so the policy stays visible.
#pragma once

inline void ompBlocktimeZero() {}
