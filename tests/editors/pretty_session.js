// A client session against quorvel-lsp that lays every message out the way some clients and
// proxies do: pretty-printed over several lines, members in another order, blanks after colons,
// non-ASCII text and \u escapes. Every reply must be what the compact session gets: the text
// that was opened and changed is the text the server works on. Needs nothing but Node.
// Usage: node pretty_session.js QUORVEL_LSP QUORVEL
'use strict';
const assert = require('node:assert/strict');
const {spawn, spawnSync} = require('node:child_process');

const [serverPath, quorvelPath] = process.argv.slice(2);
const WAIT_MS = 15000;
const URI = 'file:///work/pretty "demo".qv';

// Members in reverse order, then two-blank indentation over several lines.
function layOut(message) {
    const reversed = (value) => {
        if (Array.isArray(value)) return value.map(reversed);
        if (value && typeof value === 'object') {
            return Object.fromEntries(
                Object.entries(value).reverse().map(([k, v]) => [k, reversed(v)]));
        }
        return value;
    };
    return JSON.stringify(reversed(message), null, 2);
}

function main() {
    const child = spawn(serverPath, [], {stdio: ['pipe', 'pipe', 'pipe']});
    let pending = Buffer.alloc(0);
    let stderr = '';
    const bodies = [];
    const waiters = [];
    child.stderr.on('data', (chunk) => {
        stderr += chunk;
    });
    child.stdout.on('data', (chunk) => {
        pending = Buffer.concat([pending, chunk]);
        for (;;) {
            const headerEnd = pending.indexOf('\r\n\r\n');
            if (headerEnd < 0) return;
            const match =
                /^Content-Length: (\d+)$/.exec(pending.subarray(0, headerEnd).toString('latin1'));
            assert.ok(match, 'only a length header');
            const start = headerEnd + 4;
            const length = Number(match[1]);
            if (pending.length < start + length) return;
            const text = new TextDecoder('utf-8', {
                             fatal: true
                         }).decode(pending.subarray(start, start + length));
            bodies.push(JSON.parse(text));
            pending = pending.subarray(start + length);
            for (const waiter of waiters.splice(0)) waiter();
        }
    });
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));

    // escape: every character outside ASCII written as \u escapes (a pair for one past U+FFFF).
    const send = (message, escape = false) => {
        let json = layOut({jsonrpc: '2.0', ...message});
        if (escape)
            json = json.replace(
                /[^\x00-\x7f]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
        const body = Buffer.from(json, 'utf8');
        child.stdin.write(`Content-Length: ${body.length}\r\n\r\n`);
        child.stdin.write(body);
    };
    // The first body that `test` accepts, taken out of the list.
    const next = (test, what) => new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no answer in time: ${what}`)), WAIT_MS);
        const look = () => {
            const at = bodies.findIndex(test);
            if (at < 0) {
                waiters.push(look);
                return;
            }
            clearTimeout(timer);
            resolve(bodies.splice(at, 1)[0]);
        };
        look();
    });
    let id = 0;
    const request = async (method, params) => {
        id += 1;
        const mine = id;
        send({id: mine, method, params});
        return (await next((b) => b.id === mine, method)).result;
    };
    const diagnostics = () =>
        next((b) => b.method === 'textDocument/publishDiagnostics', 'diagnostics');
    const at = (line, character) => ({textDocument: {uri: URI}, position: {line, character}});
    const range = (l1, c1, l2, c2) =>
        ({start: {line: l1, character: c1}, end: {line: l2, character: c2}});

    return (async () => {
        const init = await request(
            'initialize', {processId: process.pid, rootUri: 'file:///work', capabilities: {}});
        assert.equal(init.serverInfo.name, 'quorvel-lsp');
        send({method: 'initialized', params: {}});

        send({
            method: 'textDocument/didOpen',
            params: {
                textDocument: {uri: URI, languageId: 'quorvel', version: 1, text: 'let café = 1\n'}
            }
        });
        const opened = await diagnostics();
        assert.equal(opened.params.uri, URI);
        assert.deepEqual(
            opened.params.diagnostics.map((d) => d.message), ['unexpected character \'é\'']);

        // A change sent with every character outside ASCII as \u escapes, a surrogate pair
        // included.
        const text =
            'let greeting="héllo € 😀"\nfn add(a,b):\n  return a+b\nprint(add(1, 2), greeting)\n';
        send(
            {
                method: 'textDocument/didChange',
                params: {textDocument: {uri: URI, version: 2}, contentChanges: [{text}]}
            },
            true);
        assert.deepEqual((await diagnostics()).params, {uri: URI, diagnostics: []});

        assert.deepEqual(await request('textDocument/hover', at(3, 7)), {
            contents: {
                kind: 'markdown',
                value:
                    '```quorvel\nfn add(a, b)\n```\nUser function declared in `pretty "demo".qv`.'
            },
            range: range(3, 6, 3, 9),
        });
        assert.deepEqual(
            await request('textDocument/definition', at(3, 18)),
            {uri: URI, range: range(0, 0, 0, 8)});
        assert.deepEqual(
            (await request('textDocument/documentSymbol', {textDocument: {uri: URI}}))
                .map((s) => s.name),
            ['greeting', 'add']);
        const members = await request('textDocument/completion', at(0, 0));
        assert.ok(members.some((item) => item.label === 'typeof'), 'the built-ins are offered');

        const formatted =
            spawnSync(quorvelPath, ['fmt', '--stdin'], {input: text, encoding: 'utf8'});
        assert.equal(formatted.status, 0, 'quorvel fmt --stdin');
        assert.deepEqual(
            await request(
                'textDocument/formatting',
                {textDocument: {uri: URI}, options: {tabSize: 4, insertSpaces: true}}),
            [{range: range(0, 0, 5, 0), newText: formatted.stdout}]);

        assert.equal(await request('shutdown', null), null);
        send({method: 'exit'});
        assert.equal(
            await Promise.race(
                [exited, new Promise((r) => setTimeout(() => r('timeout'), WAIT_MS))]),
            0);
        assert.equal(stderr, '');
        assert.deepEqual(bodies, [], 'no message left unread');
        console.log('pretty-printed session passed');
    })();
}

main().then(() => process.exit(0), (error) => {
    console.error(`FAIL: ${error.stack || error}`);
    process.exit(1);
});
