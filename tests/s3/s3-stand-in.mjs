// Test-only S3 services on loopback:
// - an S3-compatible server (s3rver, which keeps the bytes in DIR but does not check signatures in
//   full) and, in front of it, a stand-in that recomputes every request's AWS Signature Version 4
//   (aws4) and refuses a request signed with a wrong secret or whose body does not have the
//   SHA-256 its x-amz-content-sha256 header claims; good requests are passed on to s3rver
//   unchanged. The stand-in also takes AbortMultipartUpload (which s3rver lacks): it removes the
//   upload's parts. With FAIL_PART=N it answers the N-th part of every multipart upload with a 500
//   (after checking it); with FAIL_COMPLETION=1 every CompleteMultipartUpload with a 200 whose body
//   is an error, as S3 does when a completion fails after its status was sent.
// - a second S3-compatible server that checks V4 signatures itself (@20minutes/s3rver, objects in
//   DIR/strict), reached directly.
//
//   node s3-stand-in.mjs DIR BUCKET [FAIL_PART=N] [FAIL_COMPLETION=1]
// prints one line {"s3": PORT, "verifying": PORT, "strict": PORT} when ready and runs until
// standard input closes. Credentials: access key id "S3RVER", secret "S3RVER" (s3rver's own account).
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import aws4 from 'aws4';
import S3rver from 's3rver';
import StrictS3rver from '@20minutes/s3rver';

const [dir, bucket, ...options] = process.argv.slice(2);
const failPart = Number(options.find((o) => o.startsWith('FAIL_PART='))?.slice(10) ?? 0);
const failCompletion = options.includes('FAIL_COMPLETION=1');
const ACCESS_KEY_ID = 'S3RVER';
const SECRET = 'S3RVER';

const serverOptions = (directory, allowMismatchedSignatures) => ({
  address: '127.0.0.1',
  port: 0,
  silent: true,
  directory,
  allowMismatchedSignatures,
  configureBuckets: [{ name: bucket }],
});
const s3 = new S3rver(serverOptions(dir, true));
const { port: s3Port } = await s3.run();
const strict = new StrictS3rver(serverOptions(path.join(dir, 'strict'), false));
const { port: strictPort } = await strict.run();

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

function answerError(req, res, status, code, message) {
  const body = `<?xml version="1.0" encoding="UTF-8"?><Error><Code>${code}</Code><Message>${message}</Message></Error>`;
  res.writeHead(status, { 'Content-Type': 'application/xml', 'Content-Length': Buffer.byteLength(body) });
  res.end(req.method === 'HEAD' ? undefined : body);
}

const verifying = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks);
    const auth = req.headers.authorization ?? '';
    const given = /Signature=([0-9a-f]+)/.exec(auth)?.[1];
    if (!given || expectedSignature(req, auth) !== given)
      return answerError(req, res, 403, 'SignatureDoesNotMatch',
        'The request signature we calculated does not match the signature you provided.');
    const claimed = req.headers['x-amz-content-sha256'];
    if (claimed !== 'UNSIGNED-PAYLOAD' && claimed !== crypto.createHash('sha256').update(body).digest('hex'))
      return answerError(req, res, 400, 'XAmzContentSHA256Mismatch',
        "The provided 'x-amz-content-sha256' header does not match what was computed.");
    const query = new URL(req.url, 'http://stand-in').searchParams;
    const uploadId = query.get('uploadId');
    if (req.method === 'DELETE' && uploadId !== null) {
      if (/^[0-9a-f]+$/.test(uploadId))
        fs.rmSync(path.join(dir, bucket, '._S3rver_uploads', uploadId), { recursive: true, force: true });
      res.writeHead(204);
      return res.end();
    }
    if (req.method === 'PUT' && uploadId !== null && Number(query.get('partNumber')) === failPart)
      return answerError(req, res, 500, 'InternalError', 'We encountered an internal error. Please try again.');
    if (req.method === 'POST' && uploadId !== null && failCompletion)
      return answerError(req, res, 200, 'InternalError', 'We encountered an internal error. Please try again.');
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
    upstream.end(body);
  });
});
await new Promise((resolve) => verifying.listen(0, '127.0.0.1', resolve));

process.stdout.write(
  JSON.stringify({ s3: s3Port, verifying: verifying.address().port, strict: strictPort }) + '\n',
);
process.stdin.resume();
process.stdin.on('end', async () => {
  verifying.close();
  await Promise.all([s3.close(), strict.close()]);
  process.exit(0);
});
