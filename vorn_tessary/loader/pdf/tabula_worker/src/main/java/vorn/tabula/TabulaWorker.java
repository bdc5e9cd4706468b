package vorn.tabula;

import com.google.gson.Gson;
import com.google.gson.JsonElement;
import com.google.gson.JsonObject;
import com.google.gson.JsonParser;

import java.io.BufferedReader;
import java.io.BufferedWriter;
import java.io.File;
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
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.ScheduledExecutorService;
import java.util.concurrent.TimeUnit;

import org.apache.pdfbox.pdmodel.PDDocument;

import technology.tabula.ObjectExtractor;
import technology.tabula.Page;
import technology.tabula.Rectangle;
import technology.tabula.Table;
import technology.tabula.detectors.NurminenDetectionAlgorithm;
import technology.tabula.extractors.BasicExtractionAlgorithm;
import technology.tabula.extractors.SpreadsheetExtractionAlgorithm;
import technology.tabula.writers.JSONWriter;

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
 * tabula's command line reads a page in guessing mode with JSON output
 * ("--pages N --guess --format JSON"), the call tabula-py's read_pdf
 * makes: a page that its lattice reading finds tabular gives its lattice
 * tables, any other the stream tables of the areas its detection guesses.
 * Requests run on "--threads N" threads at once (one by default); the
 * worker ends when its standard input closes.
 *
 * Each thread keeps the document of its last page open, as tabula keeps
 * one document for all the pages of one call, while the same file (its
 * length and time unchanged) is asked for; a document unused for
 * IDLE_MILLIS is closed.
 */
public final class TabulaWorker {
    private static final Gson GSON = new Gson();
    private static final long IDLE_MILLIS = 2000;

    /** A thread's open document, and what it was opened from. */
    private static final class OpenDocument {
        String key;
        PDDocument document;
        long lastUsed;

        synchronized void close() {
            if (document != null) {
                try {
                    document.close();
                } catch (IOException | RuntimeException e) {
                    // nothing more to release
                }
            }
            document = null;
            key = null;
        }
    }

    private static final List<OpenDocument> OPEN = new CopyOnWriteArrayList<>();
    private static final ThreadLocal<OpenDocument> MINE = ThreadLocal.withInitial(() -> {
        OpenDocument open = new OpenDocument();
        OPEN.add(open);
        return open;
    });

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
        ScheduledExecutorService closer = Executors.newSingleThreadScheduledExecutor(r -> {
            Thread t = new Thread(r, "closer");
            t.setDaemon(true);
            return t;
        });
        closer.scheduleWithFixedDelay(TabulaWorker::closeIdle, IDLE_MILLIS, IDLE_MILLIS / 2,
                TimeUnit.MILLISECONDS);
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

    private static void closeIdle() {
        long now = System.currentTimeMillis();
        for (OpenDocument open : OPEN) {
            synchronized (open) {
                if (open.document != null && now - open.lastUsed > IDLE_MILLIS) open.close();
            }
        }
    }

    /** The page's tables as tabula's JSON writer writes them. */
    private static String tables(String file, int pageNumber, String password) throws IOException {
        File pdf = new File(file);
        if (!pdf.exists()) throw new IOException("File does not exist");
        String key = pdf.getAbsolutePath() + "\0" + pdf.length() + "\0" + pdf.lastModified() + "\0"
                + (password == null ? "" : "\1" + password);
        OpenDocument open = MINE.get();
        synchronized (open) {
            try {
                if (open.document == null || !key.equals(open.key)) {
                    open.close();
                    open.document = password == null ? PDDocument.load(pdf) : PDDocument.load(pdf, password);
                    open.key = key;
                }
                Page page = new ObjectExtractor(open.document).extract(pageNumber);
                List<Table> tables = new ArrayList<>();
                SpreadsheetExtractionAlgorithm lattice = new SpreadsheetExtractionAlgorithm();
                if (lattice.isTabular(page)) {
                    tables.addAll(lattice.extract(page));
                } else {
                    BasicExtractionAlgorithm basic = new BasicExtractionAlgorithm();
                    for (Rectangle area : new NurminenDetectionAlgorithm().detect(page)) {
                        tables.addAll(basic.extract(page.getArea(area)));
                    }
                }
                StringBuilder out = new StringBuilder();
                new JSONWriter().write(out, tables);
                open.lastUsed = System.currentTimeMillis();
                return out.toString();
            } catch (IOException | RuntimeException | Error e) {
                open.close();  // a document that failed once is not trusted again
                throw e;
            }
        }
    }

    private void serve(String request) {
        long id = -1;
        String answer;
        try {
            JsonObject r = JsonParser.parseString(request).getAsJsonObject();
            id = r.get("id").getAsLong();
            JsonElement password = r.get("password");
            String tables = tables(r.get("file").getAsString(), r.get("page").getAsInt(),
                    password == null || password.isJsonNull() ? null : password.getAsString());
            answer = "{\"id\":" + id + ",\"tables\":" + tables + "}";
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
