||set||title||Reject senders||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
||ifdef||rej_senders||
<h1>Reject mail from ||rej_senders||?</h1>
<p>The ||rej_count|| selected messages are deleted, and from now on new mail from <strong>||rej_senders||</strong> is deleted on the server without being fetched. An address can be taken off the list again on the Settings page, under “Refuse mail from”.</p>
||else||
<h1>Delete the selected messages?</h1>
<p>None of the ||rej_count|| selected messages names a sender that can be refused; they are only deleted.</p>
||endif||
<form method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<input type="hidden" name="fld" value="||fld||">
<input type="hidden" name="rejsel_items" value="||rej_items||">
<div class="buttons">
<button type="submit" name="rejsel" value="Reject">Reject sender</button>
<a href="||action||?cmd=list&amp;fld=||fld||&amp;utoken=||utoken||">Keep them</a>
</div>
</form>
</main>
||include||foot.inc||
