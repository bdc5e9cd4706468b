package vorn.tabula;

import com.google.gson.Gson;
import com.google.gson.JsonElement;
import com.google.gson.JsonObject;
import com.google.gson.JsonParser;

import java.io.BufferedReader;
import java.io.BufferedWriter;
import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;

import org.apache.commons.cli.CommandLine;
import org.apache.commons.cli.DefaultParser;

import technology.tabula.CommandLineApp;

/**
 * Answers requests for the tables of one PDF page, one request a line on
 * standard input and one answer a line on standard output, in the order
 * they are done:
 *
 * <pre>
 *   {"id": 7, "file": "/path/a.pdf", "page": 3}            (and "password" when given)
 *   {"id":7,"tables":[...]}                                 the page's tables
 *   {"id":7,"error":"ParseException: File does not exist"}  the page failed
 * </pre>
 *
 * "tables" holds tabula's own JSON writer's text for the page, read as
 * tabula's command line reads it in guessing mode with JSON output
 * ("--pages N --guess --format JSON --silent"), the call tabula-py's
 * read_pdf makes. Requests run on "--threads N" threads at once (one by
 * default); the worker ends when its standard input closes.
 */
public final class TabulaWorker {
    private static final Gson GSON = new Gson();

    private final Writer out;

    private TabulaWorker(Writer out) {
        this.out = out;
    }

    public static void main(String[] args) throws IOException {
        int threads = 1;
        for (int i = 0; i + 1 < args.length; i++) {
            if (args[i].equals("--threads")) threads = Math.max(1, Integer.parseInt(args[i + 1]));
        }
        // Our answers own standard output: whatever the libraries print
        // goes to standard error instead.
        Writer out = new BufferedWriter(new OutputStreamWriter(
                new FileOutputStream(FileDescriptor.out), StandardCharsets.UTF_8));
        System.setOut(System.err);
        TabulaWorker worker = new TabulaWorker(out);
        ExecutorService pool = Executors.newFixedThreadPool(threads, r -> {
            Thread t = new Thread(r, "tabula");
            t.setDaemon(true);
            return t;
        });
        BufferedReader in = new BufferedReader(new InputStreamReader(
                new FileInputStream(FileDescriptor.in), StandardCharsets.UTF_8));
        String line;
        while ((line = in.readLine()) != null) {
            if (line.isEmpty()) continue;
            final String request = line;
            pool.execute(() -> worker.serve(request));
        }
        // The loader is gone or done: pages still running are of no use.
        Runtime.getRuntime().halt(0);
    }

    private void serve(String request) {
        long id = -1;
        String answer;
        try {
            JsonObject r = JsonParser.parseString(request).getAsJsonObject();
            id = r.get("id").getAsLong();
            List<String> argv = new ArrayList<>();
            argv.add(r.get("file").getAsString());
            argv.add("--pages");
            argv.add(Integer.toString(r.get("page").getAsInt()));
            argv.add("--guess");
            argv.add("--format");
            argv.add("JSON");
            argv.add("--silent");
            JsonElement password = r.get("password");
            if (password != null && !password.isJsonNull()) {
                argv.add("--password");
                argv.add(password.getAsString());
            }
            CommandLine line = new DefaultParser().parse(CommandLineApp.buildOptions(),
                    argv.toArray(new String[0]));
            StringBuilder tables = new StringBuilder();
            new CommandLineApp(tables, line).extractTables(line);
            answer = "{\"id\":" + id + ",\"tables\":" + (tables.length() == 0 ? "[]" : tables) + "}";
        } catch (Throwable e) {
            String message = e.getMessage();
            String cause = e.getClass().getSimpleName() + (message == null ? "" : ": " + message);
            answer = "{\"id\":" + id + ",\"error\":" + GSON.toJson(cause) + "}";
        }
        synchronized (out) {
            try {
                out.write(answer);
                out.write('\n');
                out.flush();
            } catch (IOException e) {
                Runtime.getRuntime().halt(0);  // the loader closed its end
            }
        }
    }
}
