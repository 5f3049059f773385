// Asks whether a project's required dependencies are to be installed with it.
import { Modal } from '../../../ui/Modal';
import { dependencyNames, type DependencyProject } from './modrinth';

export function DependencyPrompt({
  title,
  dependencies,
  onChoose,
  onClose,
}: {
  title: string;
  dependencies: readonly DependencyProject[];
  onChoose: (withDependencies: boolean) => void;
  onClose: () => void;
}) {
  return (
    <Modal open title="Install dependencies?" onClose={onClose}>
      <p className="dialog-text">
        This {title} requires {dependencyNames(dependencies)} downloaded to run properly. Download this as well?
      </p>
      <div className="dialog-actions">
        <button type="button" className="button" onClick={() => onChoose(false)}>
          {title} Only
        </button>
        <button type="button" className="button primary" onClick={() => onChoose(true)}>
          Download All
        </button>
      </div>
    </Modal>
  );
}
