"""The ONNX Runtime session the local embedder runs its graph with.

The native embedder tokenises, batches and pools; it calls run() with the
int64 input arrays the graph takes and reads the token embeddings back.
ONNX Runtime gives up the interpreter lock while the graph runs, so threads
that share a session run it at once.
"""
import onnxruntime


class OnnxSession:
    """One graph file, run on the CPU with `threads` intra-op threads (0: the runtime's default)."""

    def __init__(self, path, threads=0):
        options = onnxruntime.SessionOptions()
        if threads:
            options.intra_op_num_threads = threads
            options.inter_op_num_threads = 1
        self.session = onnxruntime.InferenceSession(path, options, providers=["CPUExecutionProvider"])
        self.input_names = [i.name for i in self.session.get_inputs()]
        outputs = [o.name for o in self.session.get_outputs()]
        self.output = next((n for n in ("last_hidden_state", "token_embeddings") if n in outputs), outputs[0])

    def run(self, feeds):
        """The token embeddings (rows x length x hidden float32) of the named int64 inputs."""
        return self.session.run([self.output], feeds)[0]
