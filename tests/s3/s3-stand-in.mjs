// Test-only S3 services on loopback: an S3-compatible server (s3rver, which keeps the bytes in
// DIR but does not check signatures in full) and, in front of it, a stand-in that recomputes every
// request's AWS Signature Version 4 (aws4) and refuses a request signed with a wrong secret; good
// requests are passed on to s3rver unchanged.
//
//   node s3-stand-in.mjs DIR BUCKET
// prints one line {"s3": PORT, "verifying": PORT} when ready and runs until standard input closes.
// Credentials: access key id "S3RVER", secret "S3RVER" (s3rver's own account).
import http from 'node:http';
import aws4 from 'aws4';
import S3rver from 's3rver';

const [dir, bucket] = process.argv.slice(2);
const ACCESS_KEY_ID = 'S3RVER';
const SECRET = 'S3RVER';

const s3 = new S3rver({
  address: '127.0.0.1',
  port: 0,
  silent: true,
  directory: dir,
  allowMismatchedSignatures: true,
  configureBuckets: [{ name: bucket }],
});
const { port: s3Port } = await s3.run();

// The signature the request should carry, recomputed over the headers it says it signed.
function expectedSignature(req, auth) {
  const signed = /SignedHeaders=([^,\s]+)/.exec(auth)?.[1]?.split(';') ?? [];
  const scope = /Credential=([^/]+)\/(\d{8})\/([^/]+)\/([^/]+)\/aws4_request/.exec(auth);
  if (!scope || scope[1] !== ACCESS_KEY_ID) return null;
  const headers = {};
  for (const name of signed) headers[name] = req.headers[name] ?? '';
  const opts = { method: req.method, host: req.headers.host, path: req.url, headers, service: scope[4], region: scope[3] };
  aws4.sign(opts, { accessKeyId: ACCESS_KEY_ID, secretAccessKey: SECRET });
  return /Signature=([0-9a-f]+)/.exec(opts.headers.Authorization)?.[1] ?? null;
}

const verifying = http.createServer((req, res) => {
  const auth = req.headers.authorization ?? '';
  const given = /Signature=([0-9a-f]+)/.exec(auth)?.[1];
  if (!given || expectedSignature(req, auth) !== given) {
    req.resume();
    const body = '<?xml version="1.0" encoding="UTF-8"?><Error><Code>SignatureDoesNotMatch</Code>' +
      '<Message>The request signature we calculated does not match the signature you provided.</Message></Error>';
    res.writeHead(403, { 'Content-Type': 'application/xml', 'Content-Length': Buffer.byteLength(body) });
    res.end(req.method === 'HEAD' ? undefined : body);
    return;
  }
  const upstream = http.request(
    { host: '127.0.0.1', port: s3Port, method: req.method, path: req.url, headers: req.headers },
    (up) => {
      res.writeHead(up.statusCode, up.headers);
      up.pipe(res);
    },
  );
  upstream.on('error', (e) => {
    res.writeHead(502);
    res.end(String(e));
  });
  req.pipe(upstream);
});
await new Promise((resolve) => verifying.listen(0, '127.0.0.1', resolve));

process.stdout.write(JSON.stringify({ s3: s3Port, verifying: verifying.address().port }) + '\n');
process.stdin.resume();
process.stdin.on('end', async () => {
  verifying.close();
  await s3.close();
  process.exit(0);
});
