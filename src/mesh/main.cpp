// kestrane-mesh: reads one STEP file on standard input and writes its model on standard output as
// the stream of base/mesh_records.hpp, the tree first, then each part as soon as it and every
// part before it are meshed, with a progress record after each. The same file gives the same
// bytes. Threads: the main thread reads, builds the tree and writes; workers mesh prototypes.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Standard_Failure.hxx>

#include "base/mesh_records.hpp"
#include "mesh/model_tree.hpp"
#include "mesh/part_mesh.hpp"
#include "mesh/step_document.hpp"

namespace {

using kestrane::base::MeshRecord;
namespace mesh = kestrane::mesh;

// Whole records only, so that the memory handler below can add its record between two.
std::mutex output_lock;

bool put(std::string_view bytes) {
    std::lock_guard lock(output_lock);
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
           std::fflush(stdout) == 0;
}

const std::string memory_record = kestrane::base::mesh_error_record("memory");

// Out of memory on any thread: the stream ends with its memory record at once. Nothing here
// allocates, and put() never does, so the lock is free unless another thread is writing.
[[noreturn]] void out_of_memory() {
    {
        std::lock_guard lock(output_lock);
        std::fwrite(memory_record.data(), 1, memory_record.size(), stdout);
        std::fflush(stdout);
    }
    std::_Exit(0);
}

std::string progress_record(std::uint32_t done, std::uint32_t total) {
    std::string payload;
    kestrane::base::append_u32(payload, done);
    kestrane::base::append_u32(payload, total);
    return kestrane::base::mesh_record(MeshRecord::progress, payload);
}

// Meshes every prototype on a few threads, taking them in order; a waiter learns when the
// prototypes up to one are all done.
class PrototypeMesher {
  public:
    PrototypeMesher(const mesh::ModelTree& tree, double deflection)
        : tree_(tree), deflection_(deflection) {
        done_.assign(tree.prototypes.size(), false);
        const unsigned threads = std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 8);
        for (unsigned i = 0; i < std::min<std::size_t>(threads, tree.prototypes.size()); ++i) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer threads, or none: then this one meshes them all
            }
        }
        if (workers_.empty()) work();
    }
    PrototypeMesher(const PrototypeMesher&) = delete;
    PrototypeMesher& operator=(const PrototypeMesher&) = delete;
    ~PrototypeMesher() {
        for (auto& worker : workers_) worker.join();
    }

    // False when meshing one of them failed.
    bool wait_for(std::uint32_t prototype) {
        std::unique_lock lock(lock_);
        changed_.wait(lock, [&] { return done_[prototype] || failed_; });
        return !failed_;
    }

  private:
    void work() {
        for (;;) {
            const std::size_t at = next_.fetch_add(1);
            if (at >= tree_.prototypes.size()) return;
            bool ok = true;
            try {
                mesh::mesh_prototype(tree_.prototypes[at], deflection_,
                                     tree_.prototypes.size() == 1 ? mesh::FaceThreads::many
                                                                  : mesh::FaceThreads::one);
            } catch (const std::bad_alloc&) {
                out_of_memory();
            } catch (const Standard_Failure& failure) {
                if (std::string_view(failure.DynamicType()->Name()) == "Standard_OutOfMemory")
                    out_of_memory();
                ok = false;
            } catch (...) {
                ok = false;
            }
            {
                std::lock_guard lock(lock_);
                done_[at] = true;
                if (!ok) failed_ = true;
            }
            changed_.notify_all();
            if (!ok) return;
        }
    }

    const mesh::ModelTree& tree_;
    double deflection_;
    std::atomic<std::size_t> next_{0};
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<bool> done_;
    bool failed_ = false;
    std::vector<std::thread> workers_;
};

int run() {
    // The magic goes first, before the file is read, so that the reader knows the helper runs.
    if (!put(kestrane::base::mesh_stream_magic)) return 1;
    std::string bytes;
    for (std::size_t got = 0;; bytes.resize(got)) {
        bytes.resize(got + (1 << 20));
        const std::size_t n = std::fread(bytes.data() + got, 1, 1 << 20, stdin);
        got += n;
        if (n == 0) {
            bytes.resize(got);
            break;
        }
    }
    auto document = mesh::read_step(bytes);
    std::string().swap(bytes);
    if (!document) {
        put(kestrane::base::mesh_error_record(mesh::failure_code(document.error())));
        return 0;
    }
    const mesh::ModelTree tree = mesh::build_model_tree(document->document);
    if (tree.meshes.empty()) {
        put(kestrane::base::mesh_error_record(mesh::failure_code(mesh::ReadFailure::no_shape)));
        return 0;
    }
    const auto total = static_cast<std::uint32_t>(tree.meshes.size());
    const auto box = mesh::model_box(tree);
    if (!put(kestrane::base::mesh_record(MeshRecord::tree,
                                         mesh::tree_json(tree, document->unit, box))) ||
        !put(progress_record(0, total)))
        return 1;
    PrototypeMesher mesher(tree, mesh::model_deflection(box));
    for (std::uint32_t i = 0; i < total; ++i) {
        const mesh::MeshUse& use = tree.meshes[i];
        if (!mesher.wait_for(use.prototype)) {
            put(kestrane::base::mesh_error_record("unreadable"));
            return 0;
        }
        if (!put(mesh::part_record(tree.prototypes[use.prototype], use, i)) ||
            !put(progress_record(i + 1, total)))
            return 1;
    }
    return put(kestrane::base::mesh_record(MeshRecord::end, {})) ? 0 : 1;
}

}  // namespace

int main() {
    std::set_new_handler([] { out_of_memory(); });
    // The kernel reports on standard output, which carries the stream: its printers go.
    Message::DefaultMessenger()->ChangePrinters().Clear();
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    try {
        return run();
    } catch (const std::bad_alloc&) {
        out_of_memory();
    } catch (const Standard_Failure& failure) {
        // The kernel reports running out of memory with its own exception type.
        if (std::string_view(failure.DynamicType()->Name()) == "Standard_OutOfMemory")
            out_of_memory();
    } catch (...) {
    }
    put(kestrane::base::mesh_error_record("unreadable"));
    return 0;
}
