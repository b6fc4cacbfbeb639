// The C interface of block.h over Instance.
#include "block.h"

#include <cctype>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "instance.h"

// The handle behind the C interface. The error text is that of the latest failure and a later
// success does not clear it, so it means something just after a call has answered 1.
struct korvel_block {
    std::unique_ptr<korvel_ngspice::Instance> instance;
    std::string error;
    std::string reported; // the last error reported
    // Why the start of the transient under way failed: a start under uic
    // is no Newton iteration, so ngspice goes on, and every point after it
    // fails instead.
    std::string start_fault;
    bool warned = false; // of a frequency above the Nyquist frequency
};

namespace {

using korvel_ngspice::Instance;

// Cuts the text to fit and ends it with a null character: a buffer of 8 takes at most 7 characters
// of text. A null or zero-sized buffer is left alone.
void copy_error(const std::string &text, char *error, size_t size) {
    if (error != nullptr && size > 0) {
        const size_t n = std::min(text.size(), size - 1);
        std::memcpy(error, text.data(), n);
        error[n] = '\0';
    }
}

// Runs `call`; a fault becomes the block's error and the answer 1.
template <typename F>
int attempt(korvel_block *block, F &&call) {
    // No C++ exception may reach the C caller, so faults and standard exceptions both end here as
    // text. The calls below write y and dydx after their solve, so a failed solve leaves the
    // caller's values as they were.
    try {
        call(*block->instance);
        return 0;
    } catch (const korvel_ngspice::Fault &fault) {
        block->error = fault.message;
    } catch (const std::exception &e) {
        block->error = e.what();
    }
    return 1;
}

bool is_korvel(const std::string &name) {
    const char *korvel = "korvel";
    if (name.size() != std::strlen(korvel)) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        // tolower is undefined for negative values other than EOF, which a plain char can hold,
        // hence the cast.
        if (std::tolower(static_cast<unsigned char>(name[i])) != korvel[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" {

korvel_block *korvel_block_create(const char *module, const double *generics, int generic_count,
                                  korvel_block_transfer transfer, char *error, size_t error_size) {
    try {
        if (transfer.num_count < 1 || transfer.den_count < 1) {
            throw korvel_ngspice::Fault{"num and den need a coefficient each at least"};
        }
        if (!(transfer.den[0] != 0.0)) {
            throw korvel_ngspice::Fault{"den's first coefficient is zero"};
        }
        // Written as a negated comparison so that a NaN period is refused too.
        if (!(transfer.period > 0.0)) {
            throw korvel_ngspice::Fault{"the sampling period t must be positive"};
        }
        korvel_ngspice::Transfer z(
            std::vector<double>(transfer.num, transfer.num + transfer.num_count),
            std::vector<double>(transfer.den, transfer.den + transfer.den_count), transfer.period);
        korvel_ngspice::Module loaded = korvel_ngspice::Module::load(module);
        auto block = std::make_unique<korvel_block>();
        // Elaboration runs inside this constructor and may throw; the unique_ptr then frees the
        // half-built block. After release() the caller owns it and gives it back through
        // korvel_block_destroy.
        block->instance = std::make_unique<Instance>(
            std::move(loaded), std::vector<double>(generics, generics + generic_count),
            std::move(z));
        return block.release();
    } catch (const korvel_ngspice::Fault &fault) {
        copy_error(fault.message, error, error_size);
    } catch (const std::exception &e) {
        copy_error(e.what(), error, error_size);
    }
    return nullptr;
}

void korvel_block_destroy(korvel_block *block) {
    delete block;
}

const char *korvel_block_error(const korvel_block *block) {
    return block->error.c_str();
}

const char *korvel_block_new_error(korvel_block *block) {
    // Both strings start empty, so a block that has not failed answers null. The pointer returned
    // below refers to the block's own copy and holds until the next newly reported error or the
    // block's end.
    if (block->error == block->reported) {
        return nullptr;
    }
    block->reported = block->error;
    return block->reported.c_str();
}

int korvel_block_history_size(const korvel_block *block) {
    return static_cast<int>(block->instance->transfer().history_size());
}

double korvel_block_period(const korvel_block *block) {
    return block->instance->transfer().period();
}

int korvel_block_dc(korvel_block *block, double x, double *history, double *y, double *dydx) {
    // A new start replaces an earlier one, so the reason that one failed must no longer fail the
    // points that follow.
    block->start_fault.clear();
    return attempt(block, [&](Instance &instance) {
        const Instance::Real r = instance.solve_dc(x);
        *y = r.y;
        *dydx = r.dydx;
        // A transient that starts here takes its sample 0 at t = 0 from
        // the operating point's history.
        const korvel_ngspice::Transfer &z = instance.transfer();
        z.fill_steady(history, x);
        z.advance(history, history, x);
    });
}

int korvel_block_at_rest(korvel_block *block, double x, int ic_given, double output_ic,
                         double *history, double *y, double *dydx) {
    block->start_fault.clear();
    const int status = attempt(block, [&](Instance &instance) {
        double z_past = 0.0;
        if (ic_given != 0) {
            // Only KORVEL's output is known to be K times its transfer's.
            if (!is_korvel(instance.descriptor().name)) {
                throw korvel_ngspice::Fault{".ic on the output of a " + instance.descriptor().name +
                                            " instance, whose history it cannot set (only "
                                            "KORVEL instances')"};
            }
            if (instance.generic(0) == 0.0) {
                throw korvel_ngspice::Fault{".ic on the output of an instance with K = 0"};
            }
            // The output is K times the transfer's output, so the wanted start value is divided by
            // K: an initial 3 V with K = 2 needs past transfer outputs of 1.5.
            z_past = output_ic / instance.generic(0);
        }
        const korvel_ngspice::Transfer &z = instance.transfer();
        // The solve needs the history as it was before sample 0, while the caller gets the one
        // after it, so the rest state lives in a buffer of its own.
        std::vector<double> rest(z.history_size());
        z.fill_at_rest(rest.data(), z_past);
        const Instance::Real r = instance.solve_tran(rest.data(), true, x);
        *y = r.y;
        *dydx = r.dydx;
        z.advance(rest.data(), history, x);
    });
    if (status != 0) {
        block->start_fault = block->error;
    }
    return status;
}

int korvel_block_tran(korvel_block *block, double t, double x, const double *previous,
                      double *history, double *y, double *dydx, double *next_instant) {
    // Repeats the start's reason at every point until korvel_block_dc or korvel_block_at_rest
    // clears it.
    if (!block->start_fault.empty()) {
        block->error = block->start_fault;
        return 1;
    }
    return attempt(block, [&](Instance &instance) {
        const korvel_ngspice::Transfer &z = instance.transfer();
        // Decided once from the accepted history, so that the solve and the history update below
        // agree on whether t is a sampling instant.
        const bool sampling = z.samples_at(previous, t);
        const Instance::Real r = instance.solve_tran(previous, sampling, x);
        *y = r.y;
        *dydx = r.dydx;
        if (sampling) {
            z.advance(previous, history, x);
        } else if (history != previous) {
            // Between samples the history is carried over unchanged. The caller may pass one
            // buffer for both, which memcpy does not allow, so that case skips the copy.
            std::memcpy(history, previous, z.history_size() * sizeof(double));
        }
        *next_instant = z.next_instant(history);
    });
}

int korvel_block_ac(korvel_block *block, double omega, double *gain_re, double *gain_im) {
    return attempt(block, [&](Instance &instance) {
        const std::complex<double> g = instance.solve_ac(omega);
        *gain_re = g.real();
        *gain_im = g.imag();
    });
}

int korvel_block_first_above_nyquist(korvel_block *block, double omega) {
    // omega is in radians per second, so the limit 1/(2T) becomes pi/T: a period of 1 ms gives
    // about 3142 rad/s, or 500 Hz. The flag is never reset, so the answer is 1 at most once in the
    // block's life.
    const double nyquist = 3.14159265358979323846 / block->instance->transfer().period();
    if (block->warned || !(omega > nyquist)) {
        return 0;
    }
    block->warned = true;
    return 1;
}

} // extern "C"
